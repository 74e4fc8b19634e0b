// The credentials file on Windows: owned by the user running Tervak, and no
// access entry that lets anyone else read it, apart from the system and the
// administrators, who can read every file anyway.
#include "record/shared_config.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace record {

namespace {

// The first call only measures. The length is passed explicitly, so no terminator is counted, and
// empty text gives a size of 0 and an empty result.
std::wstring wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t* text)
{
    // With -1 the terminator is counted too: "abc" gives n = 4, and the last byte is cut off after
    // the conversion. A failure gives n = 0; the string then has one byte, so the cut leaves ""
    // instead of going below zero.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The user this process runs as.
std::vector<unsigned char> process_user()
{
    HANDLE token = nullptr;
    std::vector<unsigned char> buffer;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    // Called without a buffer to learn the size, which varies because the SID follows the
    // TOKEN_USER in the same block. The pointer to the SID leads into these bytes, so the vector
    // must outlive every use of it. An empty vector means failure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

// Gives a name for the messages, such as BUILTIN\Users. When the lookup fails, for example for a
// deleted account, the SID is shown in its text form instead.
std::string account_name(PSID sid)
{
    wchar_t name[256] = {}, domain[256] = {};
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return domain[0] ? utf8(domain) + "\\" + utf8(name) : utf8(name);
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::string out = utf8(text);
        LocalFree(text);
        return out;
    }
    return "another account";
}

// The owner and the access list of the file, as they must be.
std::string access_problem(PSID owner, PACL dacl)
{
    std::string problem;
    const std::vector<unsigned char> user = process_user();
    // An empty buffer gives a null SID, which the next test counts as a mismatch, so the file is
    // refused when the current user cannot be determined.
    const PSID me = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    if (me == nullptr || owner == nullptr || !EqualSid(owner, me)) {
        problem = "it belongs to another user (" + (owner ? account_name(owner) : std::string("none")) + ")";
    } else if (dacl == nullptr) {
        // No list differs from an empty one: without a list Windows grants everyone full access,
        // while an empty list grants nothing and leaves the loop below with no entries.
        problem = "everyone can read it (it has no access list)";
    } else {
        for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry) ||
                static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
            const bool reads = (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
            if (reads && !EqualSid(sid, me) && !IsWellKnownSid(sid, WinLocalSystemSid) &&
                !IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
                problem = "others can read it (" + account_name(sid) +
                          "): give read access to its owner only";
        }
    }
    return problem;
}

const char* const LINK_PROBLEM = "it is a symbolic link or a junction: name the file itself";

}  // namespace

std::string credentials_file_problem(const std::string& path)
{
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "it cannot be found";
    // Tested before the directory attribute because a junction carries both and would otherwise be
    // reported as a directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return LINK_PROBLEM;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "it is not a regular file";
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "its permissions cannot be read";
    const std::string problem = access_problem(owner, dacl);
    // The owner and the list point into the descriptor, so it is freed only after the problem text
    // is made.
    LocalFree(descriptor);
    return problem;
}

bool credentials_file_read(const std::string& path, size_t max, std::string* text, std::string* error)
{
    text->clear();
    // The file checked is the file read: a link is opened as itself (and
    // refused), and the owner and access list come from the open handle.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "error " + std::to_string(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!GetFileInformationByHandle(h, &info)) {
        *error = "error " + std::to_string(GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *error = LINK_PROBLEM;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = "it is not a regular file";
    } else if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        *error = "its permissions cannot be read";
    } else {
        *error = access_problem(owner, dacl);
        LocalFree(descriptor);
    }
    // The error text doubles as the verdict: access_problem returns "" for a file that passes, and
    // only then is anything read.
    if (!error->empty()) {
        CloseHandle(h);
        return false;
    }
    char block[4096];
    DWORD n = 0;
    bool ok = true;
    // The limit is tested before a whole block is appended, so the text can end above max: with
    // max 5000, two blocks of 4096 give 8192 bytes, and a third is read but dropped. The result is
    // still true, so only the size tells the caller that the limit was reached.
    while ((ok = ReadFile(h, block, sizeof block, &n, nullptr) != FALSE) && n > 0 && text->size() < max)
        text->append(block, n);
    // The error code is fetched before CloseHandle, which may change it.
    if (!ok)
        *error = "error " + std::to_string(GetLastError());
    CloseHandle(h);
    return ok;
}

}  // namespace record
