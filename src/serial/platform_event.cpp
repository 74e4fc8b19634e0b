// Manual-reset events of the POSIX layer: a fixed table of flags. Nothing
// waits on an event directly; Plat_waitany tests them between polls.
#include "serial/platform.h"

namespace {

struct EventSlot {
    bool used;
    bool set;
};

EventSlot slots[PLAT_MAXEVENTS];

EventSlot* slot_of(PlatEvent ev)
{
    if (ev < 1 || ev > PLAT_MAXEVENTS || !slots[ev - 1].used)
        return nullptr;
    return &slots[ev - 1];
}

}  // namespace

PlatEvent Plat_eventcreate()
{
    for (int i = 0; i < PLAT_MAXEVENTS; ++i) {
        if (!slots[i].used) {
            slots[i] = EventSlot{true, false};
            return i + 1;
        }
    }
    return PLAT_NOEVENT;
}

void Plat_eventset(PlatEvent ev)
{
    if (EventSlot* s = slot_of(ev))
        s->set = true;
}

void Plat_eventreset(PlatEvent ev)
{
    if (EventSlot* s = slot_of(ev))
        s->set = false;
}

int Plat_eventisset(PlatEvent ev)
{
    const EventSlot* s = slot_of(ev);
    return s && s->set;
}

int Plat_eventvalid(PlatEvent ev)
{
    return slot_of(ev) != nullptr;
}

void Plat_eventclose(PlatEvent ev)
{
    if (EventSlot* s = slot_of(ev))
        *s = EventSlot{false, false};
}
