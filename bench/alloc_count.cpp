/*
 * Replaces the process's malloc family with wrappers that note the request and then pass it to
 * glibc's own __libc_ functions. The wrappers that allocate call note() first, which returns at
 * once unless Alloc_start() has turned counting on for the calling thread. The totals are shared
 * and have no lock, so only one thread may count at a time. free() is passed on uncounted: the
 * figures are requests made, not memory held.
 */
#include "alloc_count.h"

#include <cerrno>
#include <execinfo.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

thread_local bool t_counting = false;
thread_local bool t_inside = false;  // backtrace() may allocate itself
size_t g_watch_min = 0;
size_t g_watch_max = 0;
AllocCounts g_counts;

void note(size_t size)
{
    if (!t_counting || t_inside) return;
    t_inside = true;
    ++g_counts.calls;
    g_counts.bytes += size;
    // A minimum above the maximum matches nothing: after Alloc_start(1, 0), a request for 100
    // bytes goes to the second branch.
    if (size >= g_watch_min && size <= g_watch_max) {
        ++g_counts.sized_calls;
    } else if (g_counts.sites < ALLOC_SITES) {
        AllocSite& site = g_counts.site[g_counts.sites++];
        site.size = size;
        site.frames = backtrace(site.stack, ALLOC_FRAMES);
    }
    t_inside = false;
}

}  // namespace

void Alloc_start(size_t watch_min, size_t watch_max)
{
    // The first backtrace() loads the unwinder, which allocates: do it now.
    void* warm[2];
    backtrace(warm, 2);
    g_counts = AllocCounts{};
    g_watch_min = watch_min;
    g_watch_max = watch_max;
    t_counting = true;
}

const AllocCounts& Alloc_stop()
{
    t_counting = false;
    // This refers to the shared totals, which the next Alloc_start() clears, so copy what must
    // outlive it.
    return g_counts;
}

extern "C" {

void* malloc(size_t size)
{
    note(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size)
{
    note(size);
    return __libc_realloc(ptr, size);
}

void free(void* ptr)
{
    __libc_free(ptr);
}

void* memalign(size_t alignment, size_t size)
{
    note(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    note(size);
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size)
{
    note(size);
    return __libc_memalign(4096, size);
}

}  // extern "C"
