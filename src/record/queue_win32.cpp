// The queue's files on Windows: whole writes by MoveFileEx after
// FlushFileBuffers, and the senders' lock by LockFileEx on a file in the
// queue's directory. Paths are UTF-8 here and wide for the system.
#include "record/queue.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace record {

namespace {

// The first call measures and the second converts. The length is passed, so no terminating zero is
// counted, and empty text gives an empty string.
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

// System messages usually end in a full stop and a line break, which are cut so that the text fits
// inside a longer message. A code without a message gives "error " and its number.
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

// Uses the thread's last error, so it has to come before any other system call that could replace
// it.
std::string system_error(const std::string& path)
{
    return path + ": " + system_text(GetLastError());
}

}  // namespace

namespace queue_system {

std::string join(const std::string& dir, const std::string& name)
{
    return dir.empty() || dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

// Makes each missing parent in turn, with either slash as separator: "C:\a\b" skips "C:", then
// makes "C:\a" and "C:\a\b".
bool make_dir(const std::string& dir, std::string* error)
{
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '\\' && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (part.size() == 2 && part[1] == ':')
            continue;  // a drive
        // Access may be denied for a parent that exists but that this user cannot create in, so it
        // is let through here and the check after the loop decides.
        if (!CreateDirectoryW(wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            GetLastError() != ERROR_ACCESS_DENIED) {
            *error = system_error(part);
            return false;
        }
    }
    // Settles what the loop let through: the full path must now exist and be a directory, not a
    // file.
    const DWORD attributes = GetFileAttributesW(wide(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = system_error(dir);
        return false;
    }
    return true;
}

// The same promise as on Linux: the bytes go to a temporary beside the target and replace it in
// one move once they are flushed, and the temporary is deleted on any failure.
bool write_whole(const std::string& path, const std::string& bytes, std::string* error)
{
    const std::string temporary = path + ".tmp." + std::to_string(GetCurrentProcessId());
    // Share mode 0 keeps other programs from opening the temporary while it is being written.
    const HANDLE h = CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = system_error(temporary);
        return false;
    }
    DWORD written = 0;
    // A short write counts as a failure, and the flush comes before the move so that the new name
    // does not stand for bytes still in the cache.
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    // The message is built before CloseHandle, which could change the last error.
    if (!ok)
        *error = system_error(temporary);
    // The handle must be closed before the move, since it was opened without sharing and would
    // block the rename.
    CloseHandle(h);
    if (ok && MoveFileExW(wide(temporary).c_str(), wide(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (ok)
        *error = system_error(path);
    DeleteFileW(wide(temporary).c_str());
    return false;
}

// Stops at the end or once at least max bytes are held; whole blocks are appended, so the result
// can be longer than max. The error text has no path.
bool read_file(const std::string& path, size_t max, std::string* bytes, std::string* error)
{
    bytes->clear();
    // FILE_SHARE_DELETE lets another process rename or delete the file while it is being read
    // here.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = system_text(GetLastError());
        return false;
    }
    char block[8192];
    DWORD n = 0;
    bool ok = true;
    // ok is set by each read, so after the loop it tells a failed read from the end of the file,
    // where the read succeeds with n at 0.
    while ((ok = ReadFile(h, block, sizeof block, &n, nullptr) != FALSE) && n > 0) {
        bytes->append(block, n);
        if (bytes->size() >= max)
            break;
    }
    if (!ok)
        *error = system_text(GetLastError());
    CloseHandle(h);
    return ok;
}

// Gives bare UTF-8 names of files, not directories, in the order the system yields them. A missing
// directory gives an empty list and true.
bool list(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
          std::string* error)
{
    names->clear();
    WIN32_FIND_DATAW found = {};
    const HANDLE h = FindFirstFileW(wide(join(dir, "*")).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // The code is saved first, as building the message could change the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;
        *error = dir + ": " + system_text(code);
        return false;
    }
    do {
        const std::string name = utf8(found.cFileName);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() > suffix.size() &&
            name[0] != '.' && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names->push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

// A file that is already gone counts as removed.
bool remove_file(const std::string& path, std::string* error)
{
    if (DeleteFileW(wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    *error = system_error(path);
    return false;
}

// Replaces an existing target, unlike rename_new.
bool rename_file(const std::string& from, const std::string& to, std::string* error)
{
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = system_error(from);
    return false;
}

bool exists(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// False with error left unset means that the source is gone or the name is taken, so a caller can
// tell a lost race from a real failure.
bool rename_new(const std::string& from, const std::string& to, std::string* error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS)
        *error = from + ": " + system_text(code);
    return false;
}

// A process's creation time: a pid used again is another process.
std::string process_start(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return {};
    // The two halves are joined into one 64-bit number: high 1 and low 5 give "4294967301". Only
    // equality matters to writer_alive.
    return std::to_string((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

QueueWriter this_writer()
{
    QueueWriter writer;
    writer.pid = GetCurrentProcessId();
    writer.start = process_start(GetCurrentProcess());
    return writer;
}

// Both checks are needed: the pid must belong to a process that still runs, and its creation time
// must match the recorded one. An empty start leaves the pid alone to decide.
bool writer_alive(const QueueWriter& writer)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(writer.pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;  // another user's process that runs
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it does not prove that it runs.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const bool same = writer.start.empty() || process_start(process) == writer.start;
    CloseHandle(process);
    return running && same;
}

}  // namespace queue_system

// Here -1 means that no lock is held; it is also the value of INVALID_HANDLE_VALUE.
QueueLock::~QueueLock()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));  // releases the lock
}

// Tries at least once, then every 20 ms until the time is up. On success the open handle is kept
// in handle_ and carries the lock; on every other way out it is closed.
bool QueueLock::take(const std::string& dir, double seconds, std::string* error)
{
    if (!queue_system::make_dir(dir, error))
        return false;
    const std::string path = queue_system::join(dir, ".send.lock");
    // Sharing lets every sender open the file, so that they compete for the lock itself instead of
    // failing here.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = system_error(path);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        OVERLAPPED at = {};
        // Locks one byte at offset 0. The system allows a lock past the end of a file, so the lock
        // file can stay empty.
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = reinterpret_cast<intptr_t>(h);
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
            *error = system_error(path);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            *error = "another program is sending the queue";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CloseHandle(h);
    return false;
}

}  // namespace record
