// Errors and default device names of the Windows layer: the thread's last
// error, its text from the system's message table, and COMn in the Win32
// device namespace.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "serial/win32_state.h"

int Plat_lasterror()
{
    return static_cast<int>(GetLastError());
}

void Plat_setlasterror(int error)
{
    SetLastError(static_cast<DWORD>(error));
}

void Plat_errortext(int error, char* text, int textlen)
{
    if (static_cast<DWORD>(error) == PLAT_ERROR_NODRAIN) {
        std::snprintf(text, static_cast<size_t>(textlen),
                      "the port's transmitter did not become empty: the bytes did not leave");
        return;
    }
    if (static_cast<DWORD>(error) == PLAT_ERROR_NOCANCEL) {
        std::snprintf(text, static_cast<size_t>(textlen),
                      "the driver did not end a cancelled operation: the port cannot be used");
        return;
    }
    char* message = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&message), 0, nullptr);
    if (length == 0 || !message) {
        std::snprintf(text, static_cast<size_t>(textlen), "error %d", error);
        return;
    }
    std::snprintf(text, static_cast<size_t>(textlen), "%s", message);
    LocalFree(message);
    // The system's texts end in a line break.
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' '))
        text[--end] = '\0';
}

int Plat_unsupported(int error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

void Plat_defaultpath(int port, char* path, int pathlen)
{
    // The device namespace reaches COM10 and above, and the short name too.
    std::snprintf(path, static_cast<size_t>(pathlen), "\\\\.\\COM%d", port + 1);
}
