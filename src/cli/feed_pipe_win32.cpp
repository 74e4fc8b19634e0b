// The worker's pipes on Windows: its lines go out through the inherited
// handle that --worker-fd names; its standard input is the command's stop
// channel, read by a thread: each byte asks for a stop with that cause, and
// the end of it (the command is gone) asks for one as SIGTERM does on Linux.
#include "cli/feed_pipe.h"

#include <windows.h>

#include <thread>

#include "cli/stop.h"

namespace cli {

namespace {

HANDLE pipe_handle = nullptr;

void watch_control(HANDLE control)
{
    for (;;) {
        unsigned char cause = 0;
        DWORD n = 0;
        if (!ReadFile(control, &cause, 1, &n, nullptr) || n == 0) {
            Stop_request(STOP_TERMINATE);
            return;
        }
        if (cause != 0)
            Stop_request(cause);
    }
}

}  // namespace

bool Feedpipe_open(long number)
{
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(number));
    if (GetFileType(h) != FILE_TYPE_PIPE)
        return false;
    // Not handed on to any program this one starts.
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    pipe_handle = h;
    const HANDLE control = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(control) == FILE_TYPE_PIPE)
        std::thread(watch_control, control).detach();
    return true;
}

bool Feedpipe_write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(pipe_handle, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

void Feedpipe_close()
{
    if (pipe_handle)
        CloseHandle(pipe_handle);
    pipe_handle = nullptr;
}

}  // namespace cli
