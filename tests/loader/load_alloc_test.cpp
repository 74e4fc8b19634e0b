// A download run allocates nothing after Load_open except the HEX reader's
// capture area, once per process (a run of several files reuses it). Allocations are counted on this thread only:
// the simulated machine runs on a thread of its own.
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// Exported by the sanitizer runtime, not declared by GCC's headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#else
#include <cstdlib>
#endif

#include "load_fixture.h"
#include "loader/intelhex.h"
#include "loader/preflight.h"

namespace {

struct Counts {
    bool counting = false;
    int captures = 0;  // allocations of either of the capture area's sizes
    int huge_captures = 0;  // of them, the huge-page block
    int others = 0;
    size_t other_size = 0;
};
thread_local Counts counts;

void counted(size_t size)
{
    if (!counts.counting)
        return;
    if (size == static_cast<size_t>(HEX_CAPTURE) || size == HEX_CAPTURE_BLOCK) {
        ++counts.captures;
        counts.huge_captures += size == HEX_CAPTURE_BLOCK;
    } else {
        ++counts.others;
        counts.other_size = size;
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Every malloc and operator new of the process passes the sanitizer's hook.
extern "C" void count_malloc(const volatile void*, size_t size)
{
    counted(size);
}
extern "C" void count_free(const volatile void*) {}
static const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
#else
// Without the sanitizer, operator new is counted (malloc is not).
void* operator new(size_t size)
{
    counted(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace loadtest {
namespace {

int quiet_turn()
{
    return 1;
}

using LoadAlloc = LoadRun;

TEST_F(LoadAlloc, ARunAllocatesNothingButTheReadersCaptureAreaAtMostOnce)
{
    start();
    write_hex(1, tvtest::firmware_image(51, 0x80000, 40 * 1024, 5));
    // Over 256 KB of HEX text: the capture of this second file must not
    // allocate a second area.
    write_hex(2, tvtest::firmware_image(52, 0x90000, 120 * 1024, 2));
    Link_settrace(nullptr);  // the test's trace allocates
    Load_setnotify(nullptr);
    ASSERT_EQ(Load_open(0, quiet_turn), 1);

    counts = Counts{};
    counts.counting = true;
    const int erased = Load_erase();
    const int first = Load_unit(1, unit_file(1).c_str());
    const int second = Load_unit(2, unit_file(2).c_str());
    Load_close();
    counts.counting = false;

    EXPECT_EQ(erased, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(counts.others, 0) << "last other allocation: " << counts.other_size << " bytes";
#if defined(__SANITIZE_ADDRESS__)
    // Every allocation passes the hook: the capture area once at most (none
    // when an earlier test of this process already read a file), the
    // huge-page block.
    EXPECT_LE(counts.captures, 1);
    EXPECT_EQ(counts.huge_captures, counts.captures);
#else
    EXPECT_LE(counts.captures, 1) << "one capture area for the process";
#endif
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

// From the bytes the check before the port read: everything, the reader's
// capture area included, was obtained before the port opened.
TEST_F(LoadAlloc, ARunFromCheckedImagesAllocatesNothingAtAll)
{
    start();
    write_hex(1, tvtest::firmware_image(53, 0x80000, 40 * 1024, 5));
    write_hex(3, tvtest::firmware_image(54, 0xA0000, 60 * 1024, 3));
    Link_settrace(nullptr);
    Load_setnotify(nullptr);
    Preflight preflight;
    for (int station : {1, 3}) {
        PreflightUnit unit;
        unit.station = station;
        unit.name = sim::unit_name(station);
        unit.file = unit_file(station);
        preflight.units.push_back(unit);
    }
    ASSERT_EQ(Preflight_run(&preflight), 1) << Preflight_message(preflight);
    ASSERT_EQ(Load_open(0, quiet_turn), 1);

    counts = Counts{};
    counts.counting = true;
    int results = 0;
    for (const PreflightUnit& unit : preflight.units)
        results += Load_image(unit.station, unit.path.c_str(), unit.bytes.data(),
                              static_cast<uint32_t>(unit.bytes.size()));
    Load_close();
    counts.counting = false;

    EXPECT_EQ(results, 2);
    EXPECT_EQ(counts.others, 0) << "last other allocation: " << counts.other_size << " bytes";
    EXPECT_EQ(counts.captures, 0);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

TEST_F(LoadAlloc, TheCounterSeesAnAllocationOnThisThread)
{
    counts = Counts{};
    counts.counting = true;
    auto* probe = new std::vector<int>(100);
    counts.counting = false;
    delete probe;
    EXPECT_GE(counts.others, 1);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(hooks_installed, 0);
#endif
}

}  // namespace
}  // namespace loadtest
