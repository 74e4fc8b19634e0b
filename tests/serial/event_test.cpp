// The event dispatcher over the platform's event layer: time-out, order of
// dispatch, events left signalled, closing, and its fatal assertions.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "death_text.h"
#include "serial/event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves as both the holder of the event handle and the context that record gets back, so it has
// to stay alive and at the same address while Event_wait can still dispatch it.
struct Source {
    PlatEvent event = PLAT_NOEVENT;
    int id = 0;
    bool resets = true;  // the handler puts its event back to not signalled
};

// Ids in the order the handler ran. It sits at namespace scope because record is a plain function
// that sees nothing but its context; SetUp empties it so no test sees another's ids.
std::vector<int> dispatched;

void record(void* context)
{
    Source* source = static_cast<Source*>(context);
    dispatched.push_back(source->id);
    // A source with resets false stays signalled, so the next Event_wait finds it again.
    if (source->resets)
        Plat_eventreset(source->event);
}

long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Closes the shared event table before and after each test, so indices start at 0 and no handles
// carry over.
class EventTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        dispatched.clear();
        Event_closeall();
    }
    void TearDown() override { Event_closeall(); }

    void add(Source& source) { Event_create(&source.event, &source, record); }
};

TEST_F(EventTable, QuietWaitTimesOutAfterHalfASecondWithoutDispatch)
{
    Source a{PLAT_NOEVENT, 1};
    add(a);
    const auto start = Clock::now();
    Event_wait();
    const long ms = elapsed_ms(start);
    // The range around 500 ms tolerates a timer up to 20 ms early and a heavily loaded machine.
    EXPECT_GE(ms, 480);
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(EventTable, LowestSignalledIndexFirstAndOneDispatchPerCall)
{
    Source sources[3] = {{PLAT_NOEVENT, 10}, {PLAT_NOEVENT, 11}, {PLAT_NOEVENT, 12}};
    for (Source& s : sources)
        add(s);
    ASSERT_EQ(event_count, 3);
    // Signalled in the order 2, 0, 1, so a result of 10, 11, 12 can come only from the index
    // order, not from the order of signalling.
    Plat_eventset(sources[2].event);
    Plat_eventset(sources[0].event);
    Plat_eventset(sources[1].event);

    Event_wait();
    EXPECT_EQ(dispatched, (std::vector<int>{10}));
    Event_wait();
    Event_wait();
    EXPECT_EQ(dispatched, (std::vector<int>{10, 11, 12}));
}

TEST_F(EventTable, EventLeftSignalledIsDispatchedAgainAtOnceAfterLowerOnes)
{
    Source low{PLAT_NOEVENT, 1, true};
    Source sticky{PLAT_NOEVENT, 2, false};
    add(low);
    add(sticky);
    Plat_eventset(sticky.event);

    const auto start = Clock::now();
    // Sticky, at index 1, is alone for two calls and gives 2, 2. Once low is set, index 0 wins and
    // gives 1; its handler resets it, so the fourth call reaches sticky again.
    Event_wait();
    Event_wait();
    Plat_eventset(low.event);
    Event_wait();
    Event_wait();
    EXPECT_LT(elapsed_ms(start), 400);  // none of the four waited for the time-out
    EXPECT_EQ(dispatched, (std::vector<int>{2, 2, 1, 2}));
    EXPECT_TRUE(Plat_eventisset(sticky.event));
}

TEST_F(EventTable, EntryWithoutHandlerIsPassedOver)
{
    PlatEvent bare = PLAT_NOEVENT;
    Event_create(&bare, nullptr, nullptr);
    Source later{PLAT_NOEVENT, 7};
    add(later);
    // No handler runs to reset this event, so it stays signalled and keeps its place ahead of
    // later.
    Plat_eventset(bare);
    Plat_eventset(later.event);
    const auto start = Clock::now();
    Event_wait();
    EXPECT_LT(elapsed_ms(start), 400);
    EXPECT_TRUE(dispatched.empty());  // the lower, handler-less event took the call
}

TEST_F(EventTable, CloseallClosesEveryHandleAndRefillsFromPositionZero)
{
    Source sources[3] = {{PLAT_NOEVENT, 1}, {PLAT_NOEVENT, 2}, {PLAT_NOEVENT, 3}};
    for (Source& s : sources)
        add(s);
    Event_closeall();
    EXPECT_EQ(event_count, 0);
    for (const Source& s : sources)
        EXPECT_FALSE(Plat_eventvalid(s.event));

    Event_closeall();  // empty table: nothing to do
    EXPECT_EQ(event_count, 0);

    Source fresh{PLAT_NOEVENT, 9};
    add(fresh);
    EXPECT_EQ(event_count, 1);
    EXPECT_TRUE(Plat_eventvalid(fresh.event));
    EXPECT_FALSE(Plat_eventisset(fresh.event));  // created not signalled
    Plat_eventset(fresh.event);
    Event_wait();
    EXPECT_EQ(dispatched, (std::vector<int>{9}));
}

TEST_F(EventTable, SecondCloseallClosesNothingCreatedSinceOutsideTheTable)
{
    Source inside{PLAT_NOEVENT, 1};
    add(inside);
    Event_closeall();
    // The platform may reuse the value of a handle just closed, so this one can equal the old
    // handle of inside. A second close through a leftover entry would then hit it.
    const PlatEvent outside = Plat_eventcreate();  // not registered with the table
    Event_closeall();
    EXPECT_TRUE(Plat_eventvalid(outside));
    Plat_eventclose(outside);
}

using EventTableDeath = EventTable;

TEST_F(EventTableDeath, EleventhCreateIsFatal)
{
    // The statement runs in a child process, so the filled table never reaches this one. Ten
    // creations fit; the next finds event_count equal to MAXEVENT.
    EXPECT_DEATH(
        {
            static Source sources[MAXEVENT + 1];
            for (Source& s : sources)
                add(s);
        },
        fatal_message("event_count < MAXEVENT", "event"));
}

TEST_F(EventTableDeath, WaitWithoutEventsIsFatal)
{
    // SetUp has left the table empty, and a wait on zero handles fails at once instead of timing
    // out.
    EXPECT_DEATH(Event_wait(), fatal_message("index != WAIT_FAILED", "event"));
}

TEST_F(EventTableDeath, FailedEventCreationIsFatal)
{
    EXPECT_DEATH(
        {
            while (Plat_eventcreate() != PLAT_NOEVENT) {
            }
            Source s;
            add(s);
        },
        fatal_message("(*hevent = CreateEvent(NULL, TRUE, FALSE, NULL)) != NULL", "event"));
}

}  // namespace
