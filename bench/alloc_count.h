// Counts heap allocations made by the calling thread while counting is on.
// The whole malloc family of the process is replaced (glibc supports this),
// so C++ new, C library calls and our own code are all seen.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ALLOC_SITES = 16;   // call stacks kept for the report
constexpr int ALLOC_FRAMES = 12;  // frames per call stack

struct AllocSite {
    size_t size;
    int frames;
    void* stack[ALLOC_FRAMES];
};

struct AllocCounts {
    uint64_t calls;              // malloc, calloc, realloc, aligned variants
    uint64_t bytes;
    uint64_t sized_calls;        // calls for `watch_min` to `watch_max` bytes
    int sites;                   // call stacks kept (the first ALLOC_SITES)
    AllocSite site[ALLOC_SITES]; // only allocations of another size
};

// Starts counting on this thread; allocations of `watch_min` to `watch_max`
// bytes are counted apart and their stacks are not kept.
void Alloc_start(size_t watch_min, size_t watch_max);
// Stops counting on this thread and returns what was seen.
const AllocCounts& Alloc_stop();
