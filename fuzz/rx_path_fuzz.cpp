// Fuzz target: any bytes from the line. The input's first byte chooses the
// steps of one run (bit 0: erase the EEPROM, bit 1: unit SEV, bit 2: unit
// TOL); the rest is the line's script (scripted_line.h). The run goes
// through the real sequencer, link master, channel and dispatcher, exactly
// as the dialog calls them. Checked after every run:
// - all 33 buffers are back in the pool, every transmit FIFO is empty, the
//   link is closed and the port and its events are released;
// - the channel's error counters equal an independent tally of what the
//   line delivered, every armed read completed once, and the link's
//   counters account for every frame sent;
// - every frame sent is sound, one exchange at a time, at most one
//   disconnect and none on a link that never connected; data and end frames
//   carry exactly the bytes and start address of the unit's file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "invariant.h"
#include "workdir.h"
#include "link/link.h"
#include "loader/load.h"
#include "scripted_line.h"
#include "serial/event.h"
#include "serial/uart.h"

namespace {

// The units' file: two runs in two segments, and a start address. Each run
// is kept as its first address and its bytes, so that a data frame is
// compared with one memcmp.
struct Run {
    uint32_t first;
    std::vector<uint8_t> bytes;
};
std::vector<Run> image;
constexpr uint16_t START_CS = 0x8000;
constexpr uint16_t START_IP = 0x0100;
constexpr int TURN_LIMIT = 200000;

int turns = 0;
int notifications = 0;


std::string record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data)
{
    char text[600];
    int n = std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                          offset, type);
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    for (uint8_t b : data) {
        n += std::snprintf(text + n, sizeof text - n, "%02X", b);
        sum += b;
    }
    std::snprintf(text + n, sizeof text - n, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}

std::string make_file()
{
    std::string hex;
    uint32_t seed = 12345;
    const struct {
        uint16_t segment;
        uint16_t offset;
        int bytes;
    } runs[] = {{0x8000, 0x0000, 1500}, {0x9000, 0x0800, 700}};
    for (const auto& run : runs) {
        image.push_back(Run{run.segment * 16u + run.offset, {}});
        hex += record(2, 0, {static_cast<uint8_t>(run.segment >> 8), static_cast<uint8_t>(run.segment)});
        for (int done = 0; done < run.bytes;) {
            const int n = std::min(32, run.bytes - done);
            std::vector<uint8_t> data;
            for (int k = 0; k < n; ++k) {
                seed = seed * 1103515245 + 12345;
                const uint8_t b = static_cast<uint8_t>(seed >> 16);
                data.push_back(b);
                image.back().bytes.push_back(b);
            }
            hex += record(0, static_cast<uint16_t>(run.offset + done), data);
            done += n;
        }
    }
    hex += record(3, 0, {START_CS >> 8, START_CS & 0xFF, START_IP >> 8, START_IP & 0xFF});
    hex += record(1, 0, {});
    return hex;
}

int keep_going()
{
    ++turns;
    return !Line_tally().script_done && turns < TURN_LIMIT;
}

void count_notification(const char*, const char*)
{
    notifications++;
}

uint32_t le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void check_frames(const std::vector<int>& units)
{
    for (const std::vector<uint8_t>& f : Line_frames()) {
        if (f.size() < 8)
            continue;  // counted as a bad write
        const uint8_t station = f[3];
        const uint8_t command = f[4];
        switch (command) {
        case 'P':
            fuzz_check(station < MAXSTATION && f.size() == 8, "poll frame");
            break;
        case 'X':
            fuzz_check(station == STATION_ALL && f.size() == 8, "disconnect frame");
            break;
        case 'C':
            fuzz_check(station == 0 && f.size() == 8, "erase frame");
            break;
        case 'D': {
            bool unit = false;
            for (int u : units)
                unit = unit || u == station;
            fuzz_check(unit && f.size() > 8 + 5 && f.size() <= MAXFRAME, "data frame station or size");
            // Every byte of the frame is the file's byte at its address:
            // the frame lies inside one run and equals it there.
            const uint32_t address = le32(&f[6]);
            const size_t n = f.size() - 10 - 3;
            bool same = false;
            for (const Run& run : image)
                if (address >= run.first && address - run.first + n <= run.bytes.size())
                    same = std::memcmp(&f[10], &run.bytes[address - run.first], n) == 0;
            fuzz_check(same, "data frame differs from the file");
            break;
        }
        case 'E':
            fuzz_check(f.size() == 12 && le32(&f[5]) == (static_cast<uint32_t>(START_CS) << 16 | START_IP),
                  "end frame");
            break;
        default:
            fuzz_fail("unknown command sent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_workdir("rx", true);
    const std::string hex = make_file();
    for (const char* name : {"SEV.HEX", "TOL.HEX"}) {
        FILE* f = std::fopen(name, "wb");
        if (f == nullptr || std::fwrite(hex.data(), 1, hex.size(), f) != hex.size() || std::fclose(f) != 0)
            std::abort();
    }
    Load_setnotify(count_notification);
    Uart_setnotify(count_notification);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t steps = data[0];
    Line_load(data + 1, size - 1);
    turns = 0;
    notifications = 0;

    std::vector<int> units;
    fuzz_check(Load_open(0, keep_going) == 1, "the scripted port does not open");
    bool go_on = true;
    if (steps & 1)
        go_on = Load_erase() != 0;
    if (go_on && (steps & 2)) {
        units.push_back(1);
        go_on = Load_unit(1, "SEV.HEX") != 0;
    }
    if (go_on && (steps & 4)) {
        units.push_back(2);
        go_on = Load_unit(2, "TOL.HEX") != 0;
    }
    Load_close();

    const LineTally& t = Line_tally();
    if (std::getenv("TERVAK_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr,
                     "steps %u: %s; frames %u (%u data), answers sound %u, timeouts %u, length %u, "
                     "checksum %u, line %u, failed %u; ack %d nak %d retx %d; failure \"%s\"\n",
                     steps, go_on ? "success" : "failed", t.writes,
                     static_cast<unsigned>(link_stats.data_frames), t.sound, t.timeouts,
                     t.length_errors, t.checksum_errors, t.line_errors, t.reads_failed,
                     link_stats.ack_frames, link_stats.nak_frames, link_stats.retransmissions,
                     Uart_failtext());
    fuzz_check(turns < TURN_LIMIT, "the run did not end with its script");
    fuzz_check(pool_fifo.count == NBUFFERS, "a buffer is missing from the pool");
    for (const Fifo& fifo : txfifo)
        fuzz_check(fifo.count == 0, "a transmit FIFO still holds a buffer");
    fuzz_check(Link_state() == LINK_CLOSED, "link not closed");
    fuzz_check(event_count == 0, "events left registered");
    fuzz_check(t.opens == 1 && t.closes == 1, "the port was not opened and closed once");

    fuzz_check(t.bad_writes == 0, "an unsound frame was sent");
    fuzz_check(t.overlapping_writes == 0, "a frame was sent before the last one went out");
    fuzz_check(t.exchange_errors == 0, "a frame was sent outside stop-and-wait");
    fuzz_check(t.reads_aborted == 0, "an armed read was purged");
    fuzz_check(t.disconnects <= 1, "more than one disconnect frame");
    fuzz_check(t.disconnects == 0 || link_stats.ack_frames > 0, "disconnect on a link that never connected");
    fuzz_check(t.reads == t.writes - t.disconnects, "an exchange without its receive");
    fuzz_check(t.timeouts + t.length_errors + t.checksum_errors + t.sound + t.reads_failed == t.reads,
          "an armed read did not complete");

    fuzz_check(uart_stats.frame_timeout_errors == t.timeouts, "frame_timeout_errors");
    fuzz_check(uart_stats.frame_length_errors == t.length_errors, "frame_length_errors");
    fuzz_check(uart_stats.frame_checksum_errors == t.checksum_errors, "frame_checksum_errors");
    fuzz_check(uart_stats.line_status_errors <= t.line_errors, "line_status_errors");

    const uint32_t sent = static_cast<uint32_t>(link_stats.poll_frames + link_stats.data_frames +
                                                link_stats.retransmissions);
    fuzz_check(sent == t.writes - t.disconnects, "link counters do not account for the frames sent");
    const uint32_t judged = static_cast<uint32_t>(link_stats.ack_frames + link_stats.nak_frames);
    // A sound answer for a station that was detached meanwhile is not judged:
    // at most one per detached station.
    fuzz_check(judged <= t.sound && t.sound - judged <= units.size() + 1, "ack and nak counters");
    if (t.reads_failed > 0)
        fuzz_check(Uart_failtext()[0] != '\0', "port failure without its reason");
    check_frames(units);
    Line_release();
    return 0;
}
