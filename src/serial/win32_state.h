// Inner pieces of the Windows layer shared by its files.
#pragma once

#include <windows.h>

#include "serial/platform.h"

// The Win32 event object behind an event of the table; null for none.
HANDLE Plat_eventhandle(PlatEvent ev);
