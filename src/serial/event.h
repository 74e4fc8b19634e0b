// The single place where the system waits: a table of waitable events, each
// with a completion handler, and one timed wait that dispatches at most one.
#pragma once

#include "serial/platform.h"

constexpr int MAXEVENT = 10;
constexpr int EVENT_TIMEOUT_MS = 500;

using EventHandler = void (*)(void* context);

extern int event_count;

// Creates a manual-reset event (not signalled), stores its handle through
// `hevent` and in the table with `context` and `handler`.
void Event_create(PlatEvent* hevent, void* context, EventHandler handler);
// Closes every registered event and empties the table.
void Event_closeall();
// Waits up to 500 ms for any registered event; dispatches the lowest one.
void Event_wait();
