// Inner pieces of the Windows layer shared by its files.
#pragma once

#include <windows.h>

#include "serial/platform.h"

// The Win32 event object behind an event of the table; null for none.
HANDLE Plat_eventhandle(PlatEvent ev);

// The layer's own error codes (bit 29: an application's code), with their
// texts in Plat_errortext: a transmitter that never sent what it was given,
// an operation the driver did not end when cancelled.
constexpr DWORD PLAT_ERROR_NODRAIN = 0x20000001;
constexpr DWORD PLAT_ERROR_NOCANCEL = 0x20000002;
