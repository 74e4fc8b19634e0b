// Throughput of the HEX reader on a full-window image, read as the download
// sequencer reads it: runs of at most 1024 bytes into a frame-sized buffer.
// The image is generated unless TERVAK_BENCH_HEX names one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hexgen.h"
#include "loader/intelhex.h"

namespace {

std::string g_path;
long g_size = 0;
HexImage g_image;

void BM_HexfileRead(benchmark::State& state)
{
    uint8_t data[1024];
    // This follows g_image even when the environment names the file, so such a file must also hold
    // 0xEFFF0 - 0x80000 = 458,736 data bytes or the run is reported as an error.
    const uint32_t expected = g_image.end - g_image.first;
    for (auto _ : state) {
        // Opening and closing lie inside the timed loop, so their cost is part of each iteration.
        if (!Hexfile_open(g_path.c_str())) {
            state.SkipWithError("cannot open the image");
            return;
        }
        uint32_t address = 0;
        uint16_t count = 0;
        int32_t percent = 0;
        int32_t eof = 0;
        uint32_t total = 0;
        while (!eof) {
            Hexfile_read(&address, data, sizeof data, &count, &percent, &eof);
            if (Hexfile_error()) break;
            // A count delivered together with eof is still added, because eof is tested only on
            // the next turn.
            total += count;
            benchmark::DoNotOptimize(data);
        }
        // Taken before Hexfile_close(), so the verdict cannot depend on what closing does to the
        // error.
        const bool failed = Hexfile_error() != nullptr;
        Hexfile_close();
        if (failed || total != expected) {
            state.SkipWithError("the reader did not hand out the whole image");
            return;
        }
        benchmark::DoNotOptimize(address);
    }
    // The rate is in bytes of HEX text, not of data: a 16-byte record takes 45 characters, so the
    // two differ almost threefold.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_size);
    state.counters["file_bytes"] = static_cast<double>(g_size);
    state.counters["data_bytes"] = static_cast<double>(expected);
}
BENCHMARK(BM_HexfileRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* given = std::getenv("TERVAK_BENCH_HEX")) {
        g_path = given;
    } else {
        g_path = "bench-hexread.hex";
        if (!Hexgen_write(g_image, g_path)) {
            std::perror(g_path.c_str());
            return 1;
        }
    }
    struct stat st{};
    if (stat(g_path.c_str(), &st) != 0) {
        std::perror(g_path.c_str());
        return 1;
    }
    g_size = static_cast<long>(st.st_size);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
