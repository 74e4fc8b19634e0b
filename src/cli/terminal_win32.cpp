// The console on Windows: its screen buffer gives the width, and virtual-
// terminal processing, where the console has it (Windows 10 and later),
// makes it take the same sequences as a Linux terminal.
#include "cli/terminal.h"

#include <io.h>
#include <windows.h>

namespace cli {

namespace {

HANDLE console_of(FILE* out)
{
    const intptr_t handle = _get_osfhandle(_fileno(out));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool Terminal_is(FILE* out)
{
    DWORD mode = 0;
    return _isatty(_fileno(out)) != 0 && GetConsoleMode(console_of(out), &mode) != 0;
}

int Terminal_columns(FILE* out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_of(out), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool Terminal_sequences(FILE* out)
{
    const HANDLE console = console_of(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace cli
