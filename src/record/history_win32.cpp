// Where the history lives on Windows and how a line is appended to it: one
// WriteFile to a file opened for appending only, which Windows keeps whole
// against the appends of other runs.
#include "record/history.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace record {

namespace {

// Converts in two passes: the first call, given no buffer, returns how many units are needed, the
// second fills them. The length is passed explicitly, so no terminator is counted; an empty text
// gives 0 and an empty result.
std::wstring wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Windows ends its messages with a full stop and a line break; both are cut so that the text fits
// inside a longer sentence. When no text is found for the code, it comes back as a number, such as
// "error 5".
std::string system_text(DWORD error)
{
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   error, 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace

// An unset or empty LOCALAPPDATA gives "", which history_append_line() turns into an error.
std::string history_path()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0')
        return {};
    return utf8(local) + "\\Tervak\\history.jsonl";
}

bool history_append_line(const std::string& path, const std::string& line, std::string* error)
{
    if (path.empty()) {
        *error = "no place for the history: LOCALAPPDATA is not set";
        return false;
    }
    // A path built straight from the UTF-8 bytes would be read in the system's code page, so it
    // goes through wide().
    const std::filesystem::path file(wide(path));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        *error = utf8(file.parent_path().wstring()) + ": " + ec.message();
        return false;
    }
    // Sharing for writing lets several runs hold the file open at once; OPEN_ALWAYS makes it on
    // the first run.
    const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = path + ": " + system_text(GetLastError());
        return false;
    }
    // The whole line in one write: appends of other runs cannot come between its parts.
    const std::string whole = line + "\n";
    DWORD written = 0;
    const BOOL ok = WriteFile(h, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    // Taken before CloseHandle(), which may change the last error.
    const DWORD write_error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        *error = path + ": " + system_text(write_error);
        return false;
    }
    if (written != whole.size()) {
        *error = path + ": only " + std::to_string(written) + " of " + std::to_string(whole.size()) +
                 " bytes written";
        return false;
    }
    return true;
}

}  // namespace record
