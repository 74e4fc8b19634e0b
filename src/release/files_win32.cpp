// Reading and writing the files of a release on Windows. Only regular files
// are read; writes go to a temporary file of a new, unique name, created
// only if nothing is there yet, then moved over the target.
#include "release/files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace release {

namespace fs = std::filesystem;

namespace {

// Windows keeps one last error per thread and later calls may overwrite it, so ask for the text
// right after the call that failed.
std::string last_error_text()
{
    return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

bool read_bounded(const fs::path& file, uint64_t max, Bytes* bytes, std::string* error)
{
    bytes->clear();
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::is_directory(status)) {
        *error = "is a folder";
        return false;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        *error = "is not a regular file";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        // Tested before the block is added, so `bytes` stays within `max`. With a `max` of 100000
        // and a file of 120000 bytes, the first 65536 fit, the next 54464 would make 120000, and
        // the read fails; exactly 100000 bytes pass.
        if (bytes->size() + static_cast<uint64_t>(n) > max) {
            *error = "longer than " + std::to_string(max) + " bytes";
            bytes->clear();
            return false;
        }
        bytes->insert(bytes->end(), block, block + n);
    }
    // Reaching the end of the file also leaves the stream in a failed state; bad() picks out a
    // real read error.
    if (in.bad()) {
        *error = "cannot be read";
        bytes->clear();
        return false;
    }
    return true;
}

bool write_whole(const fs::path& file, const std::string& text, std::string* error)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    fs::path temporary;
    for (unsigned attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        // The suffix goes on the full path, so the temporary file lies in the target's folder and
        // the move stays within it.
        temporary = file;
        temporary += ".new-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                     "-" + std::to_string(attempt);
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        // Another attempt helps when the name is taken; other errors, such as a missing folder,
        // would meet the next name too.
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot be written: " + last_error_text();
        return false;
    }
    DWORD written = 0;
    // WriteFile takes its length as a DWORD, so a longer text is refused before the cast could cut
    // it. The flush comes before the move, so that the target's name is not given to data still in
    // the cache.
    bool ok = text.size() <= MAXDWORD &&
              WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(handle);
    if (!ok)
        *error = "cannot be written: " + last_error_text();
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(handle);
    if (ok && !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot be written: " + last_error_text();
        ok = false;
    }
    if (!ok)
        DeleteFileW(temporary.c_str());
    return ok;
}

}  // namespace release
