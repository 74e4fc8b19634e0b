// The event dispatcher: registered events with their handlers, and the one
// timed wait that calls the handler of the lowest signalled event.
#include "serial/event.h"

#include "base/fatal.h"

namespace {

struct EventEntry {
    void* context;
    EventHandler handler;
};

// Parallel tables: the same index in both is one event. Registration order is therefore priority,
// since the lowest signalled index wins.
PlatEvent handles[MAXEVENT];
EventEntry entries[MAXEVENT];

}  // namespace

int event_count = 0;

void Event_create(PlatEvent* hevent, void* context, EventHandler handler)
{
    TV_ASSERT("event", event_count < MAXEVENT);
    // The event is created inside the asserted condition, so the macro must evaluate it in every
    // build.
    TV_ASSERT_TEXT("event", (*hevent = Plat_eventcreate()) != PLAT_NOEVENT,
                   "(*hevent = CreateEvent(NULL, TRUE, FALSE, NULL)) != NULL");
    handles[event_count] = *hevent;
    entries[event_count] = EventEntry{context, handler};
    ++event_count;
}

void Event_closeall()
{
    if (event_count == 0)
        return;
    for (int i = 0; i < event_count; ++i) {
        Plat_eventclose(handles[i]);
        // Copies handed out through `hevent` are not cleared and are stale from here on.
        handles[i] = PLAT_NOEVENT;
        entries[i] = EventEntry{nullptr, nullptr};
    }
    event_count = 0;
}

void Event_wait()
{
    const int index = Plat_waitany(handles, event_count, EVENT_TIMEOUT_MS);
    if (index == PLAT_WAIT_TIMEOUT)
        return;
    TV_ASSERT_TEXT("event", index != PLAT_WAIT_FAILED, "index != WAIT_FAILED");
    TV_ASSERT("event", index < event_count);
    const EventEntry& entry = entries[index];
    // Nothing here resets the event: if 1 and 3 are signalled, 1 is dispatched, and 3 waits until
    // 1 is reset.
    if (entry.handler)
        entry.handler(entry.context);
}
