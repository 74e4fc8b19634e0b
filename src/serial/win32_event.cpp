// Manual-reset events of the Windows layer: Win32 event objects, kept in a
// small table so that the handles above stay plain numbers, and the one wait
// of the system, WaitForMultipleObjects.
#include <windows.h>

#include "serial/win32_state.h"

namespace {

HANDLE slots[PLAT_MAXEVENTS];

}  // namespace

HANDLE Plat_eventhandle(PlatEvent ev)
{
    if (ev < 1 || ev > PLAT_MAXEVENTS)
        return nullptr;
    return slots[ev - 1];
}

PlatEvent Plat_eventcreate()
{
    for (int i = 0; i < PLAT_MAXEVENTS; ++i) {
        if (!slots[i]) {
            slots[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            return slots[i] ? i + 1 : PLAT_NOEVENT;
        }
    }
    return PLAT_NOEVENT;
}

void Plat_eventset(PlatEvent ev)
{
    if (HANDLE h = Plat_eventhandle(ev))
        SetEvent(h);
}

void Plat_eventreset(PlatEvent ev)
{
    if (HANDLE h = Plat_eventhandle(ev))
        ResetEvent(h);
}

int Plat_eventisset(PlatEvent ev)
{
    HANDLE h = Plat_eventhandle(ev);
    return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

int Plat_eventvalid(PlatEvent ev)
{
    return Plat_eventhandle(ev) != nullptr;
}

void Plat_eventclose(PlatEvent ev)
{
    if (HANDLE h = Plat_eventhandle(ev)) {
        CloseHandle(h);
        slots[ev - 1] = nullptr;
    }
}

int Plat_waitany(const PlatEvent* events, int count, int timeout_ms)
{
    if (count <= 0 || count > MAXIMUM_WAIT_OBJECTS)
        return PLAT_WAIT_FAILED;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) {
        handles[i] = Plat_eventhandle(events[i]);
        if (!handles[i])
            return PLAT_WAIT_FAILED;
    }
    // The lowest index of the signalled events, as the dispatcher wants.
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, static_cast<DWORD>(timeout_ms));
    if (r < WAIT_OBJECT_0 + static_cast<DWORD>(count))
        return static_cast<int>(r - WAIT_OBJECT_0);
    if (r == WAIT_TIMEOUT)
        return PLAT_WAIT_TIMEOUT;
    return PLAT_WAIT_FAILED;
}
