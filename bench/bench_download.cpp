// One whole download of a full-window image into the simulated machine,
// answering at once, run in this process: counts the heap allocations the
// program makes after Load_open (the reader's capture area apart) and takes
// the machine's turnaround times. Prints one JSON object.
//
//   bench-download [--hex FILE] [--unit STATION] [--stacks]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <string>
#include <time.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_count.h"
#include "hexgen.h"
#include "loader/intelhex.h"
#include "link/link.h"
#include "loader/load.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "wire/frame.h"
#include "stats.h"

namespace {

void notify(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

int go_on()
{
    return 1;
}

// The program's own side of each turnaround: when it took an answer and
// when it handed out the next frame, kept in fixed storage (no allocation).
struct LineEvent {
    double t;
    bool sent;
    uint8_t command;
};
constexpr size_t MAX_EVENTS = 1 << 18;
LineEvent g_events[MAX_EVENTS];
size_t g_event_count = 0;

void trace(int sent, const uint8_t* frame, int length, int)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (g_event_count < MAX_EVENTS)
        g_events[g_event_count++] = {static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3,
                                     sent != 0, static_cast<uint8_t>(length > 4 ? frame[4] : 0)};
}

// Answer taken to next frame handed out, in microseconds, for the frames
// with `command`.
std::vector<double> inside_turnarounds(uint8_t command)
{
    std::vector<double> out;
    for (size_t i = 0; i + 1 < g_event_count; ++i)
        if (!g_events[i].sent && g_events[i + 1].sent && g_events[i + 1].command == command)
            out.push_back(g_events[i + 1].t - g_events[i].t);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string hex;
    int unit = 0;
    bool stacks = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--hex") && i + 1 < argc) hex = argv[++i];
        else if (!std::strcmp(argv[i], "--unit") && i + 1 < argc) unit = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--stacks")) stacks = true;
        else {
            std::fprintf(stderr, "usage: bench-download [--hex FILE] [--unit STATION] [--stacks]\n");
            return 2;
        }
    }
    HexImage image;
    if (hex.empty()) {
        hex = "bench-download.hex";
        if (!Hexgen_write(image, hex)) {
            std::perror(hex.c_str());
            return 1;
        }
    }

    sim::Machine machine(sim::Options{});
    std::string error;
    if (!machine.start(&error)) {
        std::fprintf(stderr, "bench-download: simulated machine: %s\n", error.c_str());
        return 1;
    }
    Uart_setpath(0, machine.device().c_str());
    Load_setnotify(notify);

    // The counter must see C++ new and the C library's own allocations, or
    // a 0 below would mean nothing.
    {
        Alloc_start(1, 0);
        ::operator delete(::operator new(100));  // a call, which cannot be elided
        FILE* f = std::fopen(hex.c_str(), "r");
        if (f) std::fclose(f);
        const uint64_t seen_calls = Alloc_stop().calls;
        if (seen_calls < 2) {
            std::fprintf(stderr, "bench-download: the allocation counter saw %llu of 2 allocations\n",
                         static_cast<unsigned long long>(seen_calls));
            return 1;
        }
    }
    if (!Load_open(0, go_on)) {
        std::fprintf(stderr, "bench-download: Load_open failed: %s\n", Uart_openerror());
        return 1;
    }
    // The capture area: the huge-page block that holds the HEX_CAPTURE bytes
    // (any size between the two is counted as the capture too).
    Link_settrace(trace);
    Alloc_start(static_cast<size_t>(HEX_CAPTURE), HEX_CAPTURE_BLOCK);
    const int result = Load_unit(unit, hex.c_str());
    Load_close();
    const AllocCounts counts = Alloc_stop();
    Link_settrace(nullptr);

    // Snapshots once the machine has handled the disconnect frame.
    machine.stop();
    const sim::Counters counters = machine.counters();
    const sim::Image received = machine.image(unit);
    const std::vector<sim::SeenFrame> seen = machine.seen();

    const std::vector<double>& turn = counters.turnaround_us;
    nlohmann::json out;
    out["result"] = result;
    out["data_bytes"] = received.bytes.size();
    out["data_frames"] = counters.data;
    out["frames"] = counters.frames;
    out["naks"] = counters.naks;
    out["allocations"] = counts.calls - counts.sized_calls;
    out["capture_allocations"] = counts.sized_calls;
    out["allocated_bytes"] = counts.bytes;
    out["turnaround_us"] = {{"count", turn.size()},
                            {"median", Stats_median(turn)},
                            {"p99", Stats_percentile(turn, 99)},
                            {"max", Stats_percentile(turn, 100)}};
    // Turnaround i ends with frame i + 1 of the machine's log: split the
    // sample by the kind of frame that followed.
    out["seen_frames"] = seen.size();
    if (seen.size() == turn.size() + 1) {
        std::vector<double> before_data;
        std::vector<double> before_poll;
        for (size_t i = 0; i < turn.size(); ++i) {
            if (seen[i + 1].command == CMD_DATA) before_data.push_back(turn[i]);
            else if (seen[i + 1].command == CMD_POLL) before_poll.push_back(turn[i]);
        }
        out["turnaround_us"]["before_data"] = {{"count", before_data.size()},
                                               {"median", Stats_median(before_data)},
                                               {"p99", Stats_percentile(before_data, 99)}};
        out["turnaround_us"]["before_poll"] = {{"count", before_poll.size()},
                                               {"median", Stats_median(before_poll)},
                                               {"p99", Stats_percentile(before_poll, 99)}};
    }
    const std::vector<double> inside_data = inside_turnarounds(CMD_DATA);
    const std::vector<double> inside_poll = inside_turnarounds(CMD_POLL);
    out["inside_program_us"] = {
        {"before_data", {{"count", inside_data.size()}, {"median", Stats_median(inside_data)},
                         {"p99", Stats_percentile(inside_data, 99)}}},
        {"before_poll", {{"count", inside_poll.size()}, {"median", Stats_median(inside_poll)},
                         {"p99", Stats_percentile(inside_poll, 99)}}}};
    nlohmann::json sites = nlohmann::json::array();
    for (int i = 0; i < counts.sites; ++i) {
        const AllocSite& site = counts.site[i];
        nlohmann::json frames = nlohmann::json::array();
        char** names = backtrace_symbols(site.stack, site.frames);
        for (int f = 0; f < site.frames; ++f) frames.push_back(names ? names[f] : "?");
        std::free(names);
        sites.push_back({{"size", site.size}, {"stack", frames}});
    }
    if (stacks || counts.sites) out["allocation_sites"] = sites;
    std::printf("%s\n", out.dump(2).c_str());
    return result ? 0 : 1;
}
