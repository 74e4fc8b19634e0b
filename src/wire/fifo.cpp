/*
 * Passes ownership of guarded buffers through bounded linked queues: a put takes the buffer and
 * nulls the caller's pointer, a get removes the head and hands it over through a null pointer. A
 * buffer's link shows its state, BUFFREELINK outside a queue and the next buffer or null inside
 * one. Fifo_init or Fifo_initpool must come before puts and gets.
 */
#include "wire/fifo.h"

#include "base/fatal.h"

namespace {
constexpr const char* MODULE = "fifo";
}

int Fifo_init(Fifo* fifo, const char* name, uint16_t max)
{
    fifo->name = name;
    fifo->count = 0;
    fifo->max = max;
    fifo->head = nullptr;
    fifo->tail = nullptr;
    return 1;
}

// A full queue fails an assertion instead of giving 0; Fifo_full tells beforehand.
int Fifo_put(Fifo* fifo, FrameBuffer** buf)
{
    TV_ASSERT_TEXT(MODULE, *buf != nullptr, "*buf != NULL");
    TV_ASSERT_TEXT(MODULE, (*buf)->flag1 == BUFFLAG1 && (*buf)->flag2 == BUFFLAG2,
                   "(*buf)->flag1 == BUFFLAG1 && (*buf)->flag2 == BUFFLAG2");
    TV_ASSERT_TEXT(MODULE, (*buf)->link == BUFFREELINK, "(*buf)->link == BUFFREELINK");
    TV_ASSERT_TEXT(MODULE, fifo->count < fifo->max, "fifo->count < fifo->max");

    if (fifo->count == 0)
        fifo->head = *buf;
    else
        fifo->tail->link = *buf;
    // Moved after the old tail was linked, or the chain would lose this buffer.
    fifo->tail = *buf;
    (*buf)->link = nullptr;
    fifo->count++;
    *buf = nullptr;
    return 1;
}

int Fifo_get(Fifo* fifo, FrameBuffer** buf)
{
    // Checked before the empty test: a variable that still owns a buffer
    // would lose it.
    TV_ASSERT_TEXT(MODULE, *buf == nullptr, "*buf == NULL");
    if (fifo->count == 0)
        return 0;
    *buf = fifo->head;
    // A damaged record (count above 0, no head) is caught before the head
    // is followed.
    TV_ASSERT_TEXT(MODULE, *buf != nullptr, "*buf != NULL");
    // Taking the last buffer nulls head but leaves tail; count 0 keeps the next put from following
    // it.
    fifo->head = (*buf)->link;
    fifo->count--;
    (*buf)->link = BUFFREELINK;
    TV_ASSERT_TEXT(MODULE, (*buf)->flag1 == BUFFLAG1 && (*buf)->flag2 == BUFFLAG2,
                   "(*buf)->flag1 == BUFFLAG1 && (*buf)->flag2 == BUFFLAG2");
    return 1;
}

int Fifo_full(const Fifo* fifo)
{
    return fifo->count >= fifo->max ? 1 : 0;
}

int Fifo_empty(const Fifo* fifo)
{
    return fifo->count == 0 ? 1 : 0;
}

int Fifo_initpool(Fifo* fifo, const char* name, FrameBuffer* buffers, uint16_t count)
{
    if (!Fifo_init(fifo, name, count))
        return 0;
    for (uint16_t i = 0; i < count; ++i) {
        FrameBuffer* buf = &buffers[i];
        buf->flag1 = BUFFLAG1;
        buf->flag2 = BUFFLAG2;
        buf->link = BUFFREELINK;
        // Nulls the local pointer, not the array element.
        if (!Fifo_put(fifo, &buf))
            return 0;
    }
    return 1;
}
