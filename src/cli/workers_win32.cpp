// Workers on Windows: CreateProcess of this program's own file, with the
// write end of a pipe inherited and named by --worker-fd (its handle's
// number), and a second pipe on the worker's standard input on which the
// command passes a stop on (one byte: its cause). The workers get a
// console of their own without a window, so that a Ctrl-C of the
// operator's console reaches the command alone, which passes it on once,
// as the workers' own process group does on Linux. A thread per worker
// reads its pipe; poll() waits on their events and the processes. The
// workers are in a job object that ends them when the command's handle to
// it closes, however the command ends: a worker hung in a driver call must
// not outlive it and keep its COM port.
#include "cli/workers.h"

#include <windows.h>

#include <mutex>
#include <thread>

namespace cli {

namespace {

struct Child {
    HANDLE process = nullptr;
    HANDLE feed = nullptr;      // our read end of the worker's lines
    HANDLE control = nullptr;   // our write end of the worker's standard input
    HANDLE ready = nullptr;     // set by the reader when bytes or the end arrived
    std::thread reader;
    std::mutex lock;
    std::string inbox;          // bytes read, not yet taken
    bool ended = false;         // the pipe closed (under lock)
    bool closed = false;        // the end has been taken by poll
    std::string pending;        // bytes after the last line end
    bool dropping = false;      // skipping the rest of an over-long line
    bool killed = false;
    bool reaped = false;
};

void read_lines(Child* child)
{
    char bytes[65536];
    for (;;) {
        DWORD n = 0;
        const BOOL ok = ReadFile(child->feed, bytes, sizeof bytes, &n, nullptr);
        std::lock_guard<std::mutex> hold(child->lock);
        if (!ok || n == 0) {
            child->ended = true;
            SetEvent(child->ready);
            return;
        }
        child->inbox.append(bytes, n);
        SetEvent(child->ready);
    }
}

// One argument as the C runtime of the started program splits its command
// line back into words.
std::wstring quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : word) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += ch;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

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

void close_handle(HANDLE* h)
{
    if (*h != nullptr && *h != INVALID_HANDLE_VALUE)
        CloseHandle(*h);
    *h = nullptr;
}

}  // namespace

struct Workers::State {
    std::vector<std::unique_ptr<Child>> children;
    HANDLE job = nullptr;  // kills the workers when closed
};

namespace {

HANDLE make_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

Workers::Workers() : state_(std::make_unique<State>())
{
    state_->job = make_job();
}

Workers::~Workers()
{
    for (auto& child : state_->children) {
        if (!child->reaped && child->process) {
            TerminateProcess(child->process, 1);
            WaitForSingleObject(child->process, INFINITE);
        }
        if (child->reader.joinable())
            child->reader.join();  // the pipe ends with the process
        close_handle(&child->feed);
        close_handle(&child->control);
        close_handle(&child->ready);
        close_handle(&child->process);
    }
    close_handle(&state_->job);
}

int Workers::start(const std::vector<std::string>& args, std::string* error)
{
    wchar_t program[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) {
        *error = "cannot find this program: " + system_text(GetLastError());
        return -1;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE feed_read = nullptr, feed_write = nullptr, control_read = nullptr, control_write = nullptr;
    if (!CreatePipe(&feed_read, &feed_write, &inherit, 0) ||
        !CreatePipe(&control_read, &control_write, &inherit, 0)) {
        *error = "cannot make a pipe: " + system_text(GetLastError());
        close_handle(&feed_read);
        close_handle(&feed_write);
        return -1;
    }
    // Our ends stay ours.
    SetHandleInformation(feed_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(control_write, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    HANDLE error_out = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &error_out,
                    0, TRUE, DUPLICATE_SAME_ACCESS);

    std::wstring command = quoted(program);
    for (size_t i = 0; i < args.size(); ++i) {
        command += L" " + quoted(wide(args[i]));
        if (i == 0)
            command += L" --worker-fd " +
                       std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(feed_write)));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = control_read;
    startup.hStdOutput = null_out;
    startup.hStdError = error_out;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that no moment of it runs outside.
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    const DWORD start_error = GetLastError();
    close_handle(&feed_write);
    close_handle(&control_read);
    close_handle(&null_out);
    close_handle(&error_out);
    if (!started) {
        *error = "cannot start a worker: " + system_text(start_error);
        close_handle(&feed_read);
        close_handle(&control_write);
        return -1;
    }
    // Without a job (a system that refuses one) the worker still ends on
    // its own when its standard input, our pipe, closes with us.
    if (state_->job)
        AssignProcessToJobObject(state_->job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    auto child = std::make_unique<Child>();
    child->process = info.hProcess;
    child->feed = feed_read;
    child->control = control_write;
    child->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    child->reader = std::thread(read_lines, child.get());
    state_->children.push_back(std::move(child));
    return static_cast<int>(state_->children.size()) - 1;
}

void Workers::poll(int timeout_ms,
                   const std::function<void(int, const std::string&)>& on_line,
                   const std::function<void(int, int, const std::string&)>& on_end)
{
    // Wait for bytes from a worker whose pipe is open, or for the end of one whose pipe closed.
    std::vector<HANDLE> waits;
    for (auto& child : state_->children) {
        if (!child->closed)
            waits.push_back(child->ready);
        else if (!child->reaped)
            waits.push_back(child->process);
        if (waits.size() == MAXIMUM_WAIT_OBJECTS)
            break;
    }
    if (!waits.empty())
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                               static_cast<DWORD>(timeout_ms));
    else if (timeout_ms > 0)
        Sleep(static_cast<DWORD>(timeout_ms));

    for (size_t i = 0; i < state_->children.size(); ++i) {
        Child& child = *state_->children[i];
        if (child.closed)
            continue;
        std::string bytes;
        bool ended = false;
        {
            std::lock_guard<std::mutex> hold(child.lock);
            bytes.swap(child.inbox);
            ended = child.ended;
            ResetEvent(child.ready);
        }
        size_t from = 0;
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (bytes[k] != '\n')
                continue;
            if (!child.dropping) {
                child.pending.append(bytes, from, k - from);
                on_line(static_cast<int>(i), child.pending);
            }
            child.pending.clear();
            child.dropping = false;
            from = k + 1;
        }
        if (!child.dropping)
            child.pending.append(bytes, from, std::string::npos);
        if (child.pending.size() > MAX_LINE) {
            child.pending.clear();
            child.dropping = true;
        }
        if (ended) {
            child.closed = true;  // a line cut short by the end is dropped
            child.pending.clear();
            if (child.reader.joinable())
                child.reader.join();
            close_handle(&child.feed);
        }
    }

    for (size_t i = 0; i < state_->children.size(); ++i) {
        Child& child = *state_->children[i];
        if (child.reaped || !child.closed || WaitForSingleObject(child.process, 0) != WAIT_OBJECT_0)
            continue;
        child.reaped = true;
        DWORD code = 1;
        GetExitCodeProcess(child.process, &code);
        close_handle(&child.control);
        if (child.killed)
            on_end(static_cast<int>(i), -1, "ended by tervak-cli");
        else
            on_end(static_cast<int>(i), static_cast<int>(code), "exited with status " + std::to_string(code));
    }
}

void Workers::stop(int index, int cause)
{
    Child& child = *state_->children[static_cast<size_t>(index)];
    if (child.reaped || child.control == nullptr)
        return;
    const char byte = static_cast<char>(cause);
    DWORD n = 0;
    WriteFile(child.control, &byte, 1, &n, nullptr);
}

void Workers::kill(int index)
{
    Child& child = *state_->children[static_cast<size_t>(index)];
    if (!child.reaped && child.process) {
        child.killed = true;
        TerminateProcess(child.process, 1);
    }
}

bool Workers::running(int index) const
{
    return !state_->children[static_cast<size_t>(index)]->reaped;
}

int Workers::count() const
{
    return static_cast<int>(state_->children.size());
}

}  // namespace cli
