// The site's key folders on Windows: a folder or key file counts only when
// Administrators or SYSTEM own it and its access list lets no one else
// write, delete or change it, so that a station user can neither have put
// it there nor changed it since. Links and junctions are not followed.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <system_error>

#include "release/files.h"
#include "release/keyring.h"

namespace release {

namespace fs = std::filesystem;

namespace {

// Whatever lets a holder change the file or folder, or what it holds.
constexpr DWORD WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string error_text(DWORD code)
{
    return std::system_category().message(static_cast<int>(code));
}

std::string utf8(const wchar_t* text)
{
    return path_text(fs::path(text));
}

bool is_sid(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    // The validity test comes first because IsWellKnownSid expects a valid SID; a null one simply
    // answers false.
    return sid != nullptr && IsValidSid(sid) && IsWellKnownSid(sid, type);
}

bool is_trusted_installer(PSID sid)
{
    PSID installer = nullptr;
    // The conversion stands first in the chain, so EqualSid never sees a null `installer`. If it
    // fails, the answer is false and LocalFree gets null, which it accepts.
    const bool same = ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                             &installer) &&
                      sid != nullptr && IsValidSid(sid) && EqualSid(sid, installer);
    LocalFree(installer);
    return same;
}

// "BUILTIN\Users", or the SID as text when it has no name here.
std::string account(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid))
        return "no one";
    wchar_t name[256], domain[256];
    // In characters on the way in; on success the call puts the lengths there without the
    // terminator, so a domain_size of 0 means there is no domain to put before the name.
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return domain_size > 0 ? utf8(domain) + "\\" + utf8(name) : utf8(name);
    LPWSTR text = nullptr;
    std::string out = "an unknown account";
    if (ConvertSidToStringSidW(sid, &text))
        out = utf8(text);
    LocalFree(text);
    return out;
}

// "" when `handle` is the administrator's alone, else why not.
std::string security_problem(HANDLE handle)
{
    // `owner` and `dacl` will point into `descriptor`, so they are not freed themselves and may
    // not be used once it is.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        return "its owner and access list cannot be read: " + error_text(code);
    std::string problem;
    // The owner is judged before the entries because Windows lets an owner rewrite the access list
    // whatever it says. A null list grants everyone full access, unlike an empty one, which grants
    // nothing and passes the loop below without a problem.
    if (!is_sid(owner, WinBuiltinAdministratorsSid) && !is_sid(owner, WinLocalSystemSid))
        problem = "is owned by " + account(owner) + ", not by Administrators or SYSTEM";
    else if (dacl == nullptr)
        problem = "has no access list, so anyone may write it";
    for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An entry only for what is created inside applies not to this one.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID holder = &allowed->SidStart;
        // One shared bit is enough. Read and execute, 0x1200A9, has none of WRITE_RIGHTS and
        // passes for any account; modify, 0x1301BF, has FILE_WRITE_DATA (0x2) among others and is
        // refused unless the holder is one of the three exempted here. Deny entries are not set
        // against it, so an allowed write counts even where a deny would cancel it.
        if ((allowed->Mask & WRITE_RIGHTS) != 0 && !is_sid(holder, WinBuiltinAdministratorsSid) &&
            !is_sid(holder, WinLocalSystemSid) && !is_trusted_installer(holder))
            problem = "may be written by " + account(holder);
    }
    LocalFree(descriptor);
    return problem;
}

// Opens `path` itself, never what a link or junction points to.
HANDLE open_itself(const fs::path& path, DWORD access, DWORD* error)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW does not open a folder;
    // FILE_FLAG_OPEN_REPARSE_POINT yields the link itself, so that the callers can see its
    // attribute and refuse it.
    const HANDLE handle =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    *error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return handle;
}

}  // namespace

SiteFolder check_site_folder(const fs::path& folder, std::string* why)
{
    DWORD error = 0;
    // READ_CONTROL is what lets security_problem read the owner and access list through this
    // handle. Only a path that is not found counts as Missing, and `why` is then left alone; any
    // other failure, such as access denied, is Bad.
    const HANDLE handle = open_itself(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SiteFolder::Missing;
        *why = error_text(error);
        return SiteFolder::Bad;
    }
    // Each branch below assigns `why`, so text left in it by an earlier call cannot spoil the
    // answer. The link test comes before the folder test because a junction carries the directory
    // attribute too.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        *why = error_text(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        *why = "is a link or junction, not a folder; key folders are not followed";
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *why = "is not a folder";
    else
        *why = security_problem(handle);
    CloseHandle(handle);
    return why->empty() ? SiteFolder::Good : SiteFolder::Bad;
}

// The attributes, the security and the contents all come through one handle, so the file that was
// judged is the file that is read, even if another takes its path meanwhile.
bool read_site_file(const fs::path& file, uint64_t max, Bytes* bytes, std::string* error)
{
    bytes->clear();
    DWORD code = 0;
    const HANDLE handle = open_itself(file, GENERIC_READ | READ_CONTROL, &code);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = error_text(code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The high half is widened before the shift: high 1 and low 0 make 4294967296, where a 32-bit
    // shift could not hold it. The security check comes last, and its "" is what lets the reading
    // loop start.
    if (!GetFileInformationByHandle(handle, &info))
        *error = error_text(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        *error = "is a link, which a key folder does not follow";
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(handle) != FILE_TYPE_DISK)
        *error = "is not a regular file";
    else if ((static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > max)
        *error = "longer than " + std::to_string(max) + " bytes";
    else
        *error = security_problem(handle);
    char block[4096];
    DWORD got = 0;
    // The size is tested again because the handle shares writing and the file may grow after the
    // first test. With max 5000, a block of 4096 and then one of 904 just fit; 905 would make 5001
    // and stop with an error before being added.
    while (error->empty()) {
        if (!ReadFile(handle, block, sizeof block, &got, nullptr))
            *error = "cannot be read: " + error_text(GetLastError());
        else if (got == 0)
            break;
        else if (bytes->size() + got > max)
            *error = "longer than " + std::to_string(max) + " bytes";
        else
            bytes->insert(bytes->end(), block, block + got);
    }
    CloseHandle(handle);
    // A failure halfway drops what was already read, so the caller gets the whole file or nothing.
    if (!error->empty())
        bytes->clear();
    return error->empty();
}

}  // namespace release
