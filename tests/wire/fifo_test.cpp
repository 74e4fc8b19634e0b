// Buffer FIFO and pool: ownership of buffers between pointer variables,
// order, the pool of 33, and every misuse ending the process with its text.
#include "wire/fifo.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <array>
#include <cstring>
#include <string>

// GoogleTest's own simple expressions on Windows have no brackets.
#ifdef _WIN32
inline const std::string LINE_NUMBER = "\\d+";
#else
// POSIX extended expressions have no \d, so the digits are spelled as a bracket class here.
inline const std::string LINE_NUMBER = "[0-9]+";
#endif

namespace {

constexpr uint16_t POOLSIZE = 33;

// "Assertion failed: <text>, module fifo, line <n>" with the text taken
// literally.
std::string fatal_pattern(const std::string& text)
{
    // Example: "*buf != NULL" becomes "\*buf != NULL". Unescaped, the leading star would be read
    // as a repetition and the brackets in the longer texts as groups.
    std::string escaped;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c))
            escaped += '\\';
        escaped += c;
    }
    return "Assertion failed: " + escaped + ", module fifo, line " + LINE_NUMBER;
}

// Exit predicate for EXPECT_EXIT, which hands over the child's raw status: on POSIX a wait status
// that has to be taken apart first.
bool ended_with_failure(int status)
{
#ifdef _WIN32
    return status != 0;  // the exit code itself
#else
    // A child killed by a signal, as abort() would do, does not count; the process has to exit by
    // itself with a nonzero code.
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#endif
}

// The statement runs in a child process and the text is looked for in what it wrote to stderr.
// Fifos and variables of the test itself stay as they were, so several of these can follow one
// another from the same state.
#define EXPECT_FATAL(statement, text) \
    EXPECT_EXIT(statement, ended_with_failure, fatal_pattern(text))

// The failed conditions as the fifo module prints them, compared character for character;
// rewording an assertion there means changing its text here.
const char* const PUT_EMPTY = "*buf != NULL";
const char* const GUARDS = "(*buf)->flag1 == BUFFLAG1 && (*buf)->flag2 == BUFFLAG2";
const char* const IN_A_FIFO = "(*buf)->link == BUFFREELINK";
const char* const OVERFILL = "fifo->count < fifo->max";
const char* const OWNS_ONE = "*buf == NULL";

// A pool over freshly scribbled storage, as the producer sets it up.
class FifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scribble makes it visible which fields Fifo_initpool writes and which it leaves;
        // InitpoolLeavesFrameAndLengthAlone looks for these 0xA5 bytes.
        std::memset(static_cast<void*>(buffers.data()), 0xA5, sizeof buffers);
        ASSERT_EQ(Fifo_initpool(&pool, "POOL", buffers.data(), POOLSIZE), 1);
        ASSERT_EQ(Fifo_init(&tx, "TX", 2), 1);
    }

    // The guard byte right after the frame, reached through the record's
    // bytes as a write one past `frame` would reach it.
    static uint8_t& byte_after_frame(FrameBuffer* buf)
    {
        // The last frame byte is at offset MAXFRAME - 1, so this is the first one behind it. It is
        // flag2 only while no padding lies between the two, which
        // WritePastTheFrameIsCaughtAtTheNextPut checks.
        return reinterpret_cast<uint8_t*>(buf)[offsetof(FrameBuffer, frame) + MAXFRAME];
    }

    // The fifos link these records in place and hand out pointers into this array, without copying
    // a frame.
    std::array<FrameBuffer, POOLSIZE> buffers;
    Fifo pool;
    Fifo tx;
};

TEST_F(FifoTest, InitSetsAnEmptyQueue)
{
    Fifo f;
    // Nonzero garbage first, so that the zero count and null pointers below can only come from
    // Fifo_init.
    std::memset(&f, 0x5C, sizeof f);
    EXPECT_EQ(Fifo_init(&f, "TX", 2), 1);
    EXPECT_STREQ(f.name, "TX");
    EXPECT_EQ(f.count, 0);
    EXPECT_EQ(f.max, 2);
    EXPECT_EQ(f.head, nullptr);
    EXPECT_EQ(f.tail, nullptr);
    EXPECT_EQ(Fifo_empty(&f), 1);
    EXPECT_EQ(Fifo_full(&f), 0);
}

TEST_F(FifoTest, PoolOf33HoldsEveryBufferInArrayOrder)
{
    EXPECT_STREQ(pool.name, "POOL");
    EXPECT_EQ(pool.count, POOLSIZE);
    EXPECT_EQ(pool.max, POOLSIZE);
    EXPECT_EQ(Fifo_full(&pool), 1);
    EXPECT_EQ(Fifo_empty(&pool), 0);

    for (uint16_t i = 0; i < POOLSIZE; ++i) {
        FrameBuffer* buf = nullptr;
        ASSERT_EQ(Fifo_get(&pool, &buf), 1) << i;
        EXPECT_EQ(buf, &buffers[i]);
        EXPECT_EQ(buf->flag1, BUFFLAG1);
        EXPECT_EQ(buf->flag2, BUFFLAG2);
        // A buffer outside every fifo carries BUFFREELINK rather than null, because null is the
        // link of the last buffer in a queue.
        EXPECT_EQ(buf->link, BUFFREELINK);
        // Runs from 32 after the first get down to 0 after the last.
        EXPECT_EQ(pool.count, POOLSIZE - 1 - i);
    }
    FrameBuffer* none = nullptr;
    EXPECT_EQ(Fifo_get(&pool, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Fifo_empty(&pool), 1);
}

TEST_F(FifoTest, InitpoolLeavesFrameAndLengthAlone)
{
    for (const FrameBuffer& b : buffers) {
        EXPECT_EQ(b.length, 0xA5A5);
        EXPECT_EQ(b.frame[0], 0xA5);
        EXPECT_EQ(b.frame[MAXFRAME - 1], 0xA5);
    }
}

// One buffer sits in tx and another is owned by held when the pool is set up again; all 33 are
// counted in regardless, starting at buffers[0].
TEST_F(FifoTest, InitpoolForgetsEarlierState)
{
    FrameBuffer* held = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &held), 1);
    ASSERT_EQ(Fifo_put(&tx, &held), 1);
    ASSERT_EQ(Fifo_get(&pool, &held), 1);

    ASSERT_EQ(Fifo_initpool(&pool, "POOL", buffers.data(), POOLSIZE), 1);
    EXPECT_EQ(pool.count, POOLSIZE);
    // A fresh variable is needed: held is still not null, and a get into it would end the process.
    FrameBuffer* first = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &first), 1);
    EXPECT_EQ(first, &buffers[0]);
}

TEST_F(FifoTest, PutHandsTheBufferOverAndClearsTheVariable)
{
    FrameBuffer* producer = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &producer), 1);
    // Fifo_put nulls producer, so the address is kept here for the comparisons.
    FrameBuffer* const taken = producer;

    EXPECT_EQ(Fifo_put(&tx, &producer), 1);
    EXPECT_EQ(producer, nullptr);
    EXPECT_EQ(tx.count, 1);
    EXPECT_EQ(tx.head, taken);
    EXPECT_EQ(tx.tail, taken);
    EXPECT_EQ(taken->link, nullptr);

    FrameBuffer* in_flight = nullptr;
    EXPECT_EQ(Fifo_get(&tx, &in_flight), 1);
    EXPECT_EQ(in_flight, taken);
    EXPECT_EQ(in_flight->link, BUFFREELINK);
    EXPECT_EQ(tx.count, 0);
}

TEST_F(FifoTest, KeepsFirstInFirstOutOrderAndItsChain)
{
    Fifo queue;
    ASSERT_EQ(Fifo_init(&queue, "TX", 5), 1);
    FrameBuffer* order[5];
    for (FrameBuffer*& expected : order) {
        FrameBuffer* buf = nullptr;
        ASSERT_EQ(Fifo_get(&pool, &buf), 1);
        // Take them out of array order to show the FIFO keeps its own.
        expected = buf;
    }
    // The queue order is now buffers 3, 1, 2, 0, 4 of the array.
    std::swap(order[0], order[3]);
    for (FrameBuffer* b : order) {
        // Fifo_put clears the variable it is given; a copy goes in so that order keeps its
        // pointers for the checks below.
        FrameBuffer* var = b;
        ASSERT_EQ(Fifo_put(&queue, &var), 1);
    }
    EXPECT_EQ(Fifo_full(&queue), 1);

    // The chain from head visits exactly count buffers and ends at tail.
    int visited = 0;
    const FrameBuffer* last = nullptr;
    for (const FrameBuffer* b = queue.head; b; b = b->link) {
        EXPECT_EQ(b, order[visited]);
        last = b;
        ++visited;
    }
    EXPECT_EQ(visited, queue.count);
    EXPECT_EQ(last, queue.tail);

    for (FrameBuffer* expected : order) {
        FrameBuffer* buf = nullptr;
        ASSERT_EQ(Fifo_get(&queue, &buf), 1);
        EXPECT_EQ(buf, expected);
    }
}

TEST_F(FifoTest, EmptyGetReturnsZeroAndLeavesTheVariableNull)
{
    FrameBuffer* buf = nullptr;
    EXPECT_EQ(Fifo_get(&tx, &buf), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(tx.count, 0);
}

TEST_F(FifoTest, AfterTheLastGetHeadIsNullAndTheNextPutIsHeadAndTail)
{
    FrameBuffer* a = nullptr;
    FrameBuffer* b = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &a), 1);
    ASSERT_EQ(Fifo_get(&pool, &b), 1);
    FrameBuffer* const second = b;

    ASSERT_EQ(Fifo_put(&tx, &a), 1);
    ASSERT_EQ(Fifo_get(&tx, &a), 1);
    // Only head is checked on the emptied queue. The next put must therefore set head again and
    // not just append behind an old tail.
    EXPECT_EQ(tx.head, nullptr);
    EXPECT_EQ(Fifo_empty(&tx), 1);

    ASSERT_EQ(Fifo_put(&tx, &b), 1);
    EXPECT_EQ(tx.head, second);
    EXPECT_EQ(tx.tail, second);
    EXPECT_EQ(tx.count, 1);
}

TEST_F(FifoTest, FullAndEmptyFollowTheCount)
{
    FrameBuffer* a = nullptr;
    FrameBuffer* b = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &a), 1);
    ASSERT_EQ(Fifo_get(&pool, &b), 1);
    EXPECT_EQ(Fifo_full(&pool), 0);

    EXPECT_EQ(Fifo_empty(&tx), 1);
    ASSERT_EQ(Fifo_put(&tx, &a), 1);
    EXPECT_EQ(Fifo_empty(&tx), 0);
    EXPECT_EQ(Fifo_full(&tx), 0);
    ASSERT_EQ(Fifo_put(&tx, &b), 1);
    EXPECT_EQ(Fifo_full(&tx), 1);

    // Buffers go back to the pool until it is full again.
    for (int i = 0; i < 2; ++i) {
        FrameBuffer* buf = nullptr;
        ASSERT_EQ(Fifo_get(&tx, &buf), 1);
        // Giving a buffer back is an ordinary put, so the pool checks it like any other fifo.
        ASSERT_EQ(Fifo_put(&pool, &buf), 1);
    }
    EXPECT_EQ(Fifo_full(&pool), 1);
    EXPECT_EQ(Fifo_empty(&tx), 1);
}

using FifoDeathTest = FifoTest;

TEST_F(FifoDeathTest, GetIntoAVariableThatOwnsABuffer)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    EXPECT_FATAL(Fifo_get(&pool, &buf), OWNS_ONE);
    // Also when there is nothing to get.
    EXPECT_FATAL(Fifo_get(&tx, &buf), OWNS_ONE);
}

TEST_F(FifoDeathTest, PutIntoAFullFifo)
{
    FrameBuffer* bufs[3] = {};
    for (FrameBuffer*& b : bufs)
        ASSERT_EQ(Fifo_get(&pool, &b), 1);
    ASSERT_EQ(Fifo_put(&tx, &bufs[0]), 1);
    ASSERT_EQ(Fifo_put(&tx, &bufs[1]), 1);
    EXPECT_FATAL(Fifo_put(&tx, &bufs[2]), OVERFILL);
}

TEST_F(FifoDeathTest, CapacityZeroAcceptsNoBuffer)
{
    Fifo none;
    ASSERT_EQ(Fifo_init(&none, "TX", 0), 1);
    // Count and max are both 0, so the queue is full from the start and 0 < 0 fails on the first
    // put.
    EXPECT_EQ(Fifo_full(&none), 1);
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    EXPECT_FATAL(Fifo_put(&none, &buf), OVERFILL);
}

TEST_F(FifoDeathTest, PutABufferThatIsAlreadyInAFifo)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    // The second pointer survives the put that clears buf. Both fifos still have room (tx 1 of 2,
    // the pool 32 of 33), so the overfill check cannot be what ends the process.
    FrameBuffer* second_pointer = buf;
    ASSERT_EQ(Fifo_put(&tx, &buf), 1);
    EXPECT_FATAL(Fifo_put(&tx, &second_pointer), IN_A_FIFO);
    EXPECT_FATAL(Fifo_put(&pool, &second_pointer), IN_A_FIFO);
}

TEST_F(FifoDeathTest, PutAgainFromTheClearedVariable)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    ASSERT_EQ(Fifo_put(&tx, &buf), 1);
    EXPECT_FATAL(Fifo_put(&tx, &buf), PUT_EMPTY);
}

TEST_F(FifoDeathTest, WritePastTheFrameIsCaughtAtTheNextPut)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    byte_after_frame(buf) = 0x00;
    // Shows that the stray write really hit the guard and not a padding byte.
    EXPECT_EQ(buf->flag2, 0x00);
    EXPECT_FATAL(Fifo_put(&tx, &buf), GUARDS);
}

TEST_F(FifoDeathTest, BufferDamagedWhileQueuedIsCaughtAsItLeaves)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    FrameBuffer* const queued = buf;
    ASSERT_EQ(Fifo_put(&tx, &buf), 1);
    byte_after_frame(queued) = 0xFF;
    // buf was cleared by the put, so the ownership check passes and the guards of the leaving
    // buffer are what fails.
    EXPECT_FATAL(Fifo_get(&tx, &buf), GUARDS);
}

TEST_F(FifoDeathTest, DamagedFirstGuardIsCaughtToo)
{
    FrameBuffer* buf = nullptr;
    ASSERT_EQ(Fifo_get(&pool, &buf), 1);
    buf->flag1 = 0;
    EXPECT_FATAL(Fifo_put(&pool, &buf), GUARDS);
    // The pool's head buffer damaged in place.
    pool.head->flag1 = BUFFLAG2;
    // The head's flag1 now holds the other guard's value, so this is caught only if each flag is
    // compared with its own constant.
    FrameBuffer* next = nullptr;
    EXPECT_FATAL(Fifo_get(&pool, &next), GUARDS);
}

TEST_F(FifoDeathTest, PointerThatIsNotABufferIsCaught)
{
    // Storage that never went through the pool carries no guards.
    FrameBuffer stray;
    std::memset(static_cast<void*>(&stray), 0, sizeof stray);
    // With the link marked free, the missing guards are the only thing wrong with this record.
    stray.link = BUFFREELINK;
    FrameBuffer* buf = &stray;
    EXPECT_FATAL(Fifo_put(&tx, &buf), GUARDS);
}

TEST_F(FifoDeathTest, CountWithoutAHeadIsCaughtBeforeItIsFollowed)
{
    Fifo damaged;
    ASSERT_EQ(Fifo_init(&damaged, "TX", 2), 1);
    // A forged count makes the queue look filled while head is still null; the get must stop at
    // its null check before reading guards through that pointer.
    damaged.count = 1;
    FrameBuffer* buf = nullptr;
    EXPECT_FATAL(Fifo_get(&damaged, &buf), PUT_EMPTY);
}

}  // namespace
