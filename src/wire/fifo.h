// Guarded frame buffers and the bounded FIFO queues that carry them from the
// download sequencer to the link master. Nothing is allocated here: buffers
// are storage supplied by the caller, chained through their `link` field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/frame.h"

constexpr uint8_t BUFFLAG1 = 71;  // 0x47
constexpr uint8_t BUFFLAG2 = 25;  // 0x19

struct FrameBuffer;
// Marks a buffer that is in no FIFO.
#define BUFFREELINK (reinterpret_cast<FrameBuffer*>(static_cast<uintptr_t>(0x12345678)))

// `flag2` is the byte right after the last byte of `frame` (checked below):
// a write one past the frame hits the guard.
struct FrameBuffer {
    uint8_t flag1;
    FrameBuffer* link;
    uint16_t length;
    uint8_t frame[MAXFRAME];
    uint8_t flag2;
};
static_assert(offsetof(FrameBuffer, flag2) == offsetof(FrameBuffer, frame) + MAXFRAME);

struct Fifo {
    const char* name;
    uint16_t count;
    uint16_t max;
    FrameBuffer* head;
    FrameBuffer* tail;
};

int Fifo_init(Fifo* fifo, const char* name, uint16_t max);
int Fifo_put(Fifo* fifo, FrameBuffer** buf);
int Fifo_get(Fifo* fifo, FrameBuffer** buf);
int Fifo_full(const Fifo* fifo);
int Fifo_empty(const Fifo* fifo);
int Fifo_initpool(Fifo* fifo, const char* name, FrameBuffer* buffers, uint16_t count);
