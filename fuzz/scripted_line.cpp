// The scripted serial line: the port layer's events and port operations
// over in-memory state, with the line's answers taken from a script.
#include "scripted_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/platform.h"

namespace {

// A handle is its slot number plus one, so valid handles run from 1 to 64; slot 0 is handle 1.
// valid_event checks the range before it indexes the table.
constexpr int MAXEVENTS = 64;

struct EventSlot {
    bool used;
    bool set;
};
EventSlot events[MAXEVENTS];

// Points into the buffer given to Line_load and is not copied, so that buffer must outlive the
// run.
const uint8_t* script = nullptr;
size_t script_size = 0;
size_t script_pos = 0;

LineTally tally;
std::vector<std::vector<uint8_t>> frames;

struct Operation {
    bool pending = false;
    uint8_t* data = nullptr;
    int count = 0;
    PlatEvent done = PLAT_NOEVENT;
};

bool port_open = false;
// Set when a read meets the script's 0xF0 instruction. From then on configure, write, read, line
// wait and purge fail with EIO, until Plat_portopen clears it.
bool gone = false;          // the device went away
Operation write_op;
int written = 0;
Operation read_op;
bool read_matched = false;  // the armed read already belongs to a frame sent
int read_result = 0;        // byte count of the completed read, -1 failed
Operation line_op;
uint32_t line_errors_pending = 0;
// Bytes on the line not yet read: incoming[incoming_at..].
std::vector<uint8_t> incoming;
// Bytes beyond what a read asks for wait for the next one: 12 bytes on the line and a read of 8
// leave 4 to head the next answer.
size_t incoming_at = 0;

bool valid_event(PlatEvent ev)
{
    return ev > 0 && ev <= MAXEVENTS && events[ev - 1].used;
}

void signal(PlatEvent ev)
{
    if (valid_event(ev))
        events[ev - 1].set = true;
}

int next_script_byte()
{
    if (script_pos >= script_size)
        return -1;
    return script[script_pos++];
}

// The acceptance rules of an 8-byte answer, written out here on their own
// so that the channel's counters are checked against an independent tally.
void classify(const uint8_t* d, int k)
{
    if (k == 0) {
        tally.timeouts++;
        return;
    }
    // The count is tested first, so a short read never has its unfilled bytes examined.
    if (k != 8 || d[0] != 0x02 || (d[1] | (d[2] << 8)) != 8 || d[7] != 0x04) {
        tally.length_errors++;
        return;
    }
    const unsigned sum = (d[1] + d[2] + d[3] + d[4]) & 0xFFFF;
    if (sum != static_cast<unsigned>(d[5] | (d[6] << 8)))
        tally.checksum_errors++;
    else
        tally.sound++;
}

// Plays one instruction of the script onto the line. Returns false when the
// device goes away.
bool play()
{
    const int op = next_script_byte();
    if (op < 0) {
        // Set only when an instruction is asked for past the end, not when the last byte is
        // consumed. The read still completes, with leftover bytes or as a timeout.
        tally.script_done = true;
        return true;
    }
    if (op < 0x80) {
        // The low four bits are the byte count: 0x23 puts the next 3 script bytes on the line as
        // they are, and 0x20 puts none, which gives a timeout if nothing is left over.
        for (int k = op % 16; k > 0; --k) {
            const int b = next_script_byte();
            if (b < 0)
                break;
            incoming.push_back(static_cast<uint8_t>(b));
        }
    } else if (op < 0xF0) {
        const int answer = next_script_byte();
        // A script that ends before the answer byte gives 0x80. For op 0x81 the station is then 1
        // and the sum 8 + 0 + 1 + 0x80 = 0x89, sent low byte first as 0x89, 0x00.
        const uint8_t a = static_cast<uint8_t>(answer < 0 ? 0x80 : answer);
        const uint8_t station = static_cast<uint8_t>(op & 0x0F);
        const unsigned sum = 8 + 0 + station + a;
        const uint8_t frame[8] = {0x02, 8, 0, station, a, static_cast<uint8_t>(sum & 0xFF),
                                  static_cast<uint8_t>(sum >> 8), 0x04};
        incoming.insert(incoming.end(), frame, frame + 8);
    } else if (op == 0xF0) {
        return false;
    } else if (op == 0xF1) {
        // No bytes are added here, so the read that played this instruction gets only leftovers.
        // With no line wait armed, the error stays pending and completes the next wait at once.
        line_errors_pending++;
        tally.line_errors++;
        if (line_op.pending) {
            line_op.pending = false;
            signal(line_op.done);
        }
    }
    return true;
}

void complete_read()
{
    // Each completed read plays exactly one instruction, which ties the script's progress to the
    // number of reads. The result is stored before the event is signalled, so whoever wakes finds
    // it ready.
    read_op.pending = false;
    if (!play()) {
        gone = true;
        read_result = -1;
        tally.reads_failed++;
        signal(read_op.done);
        return;
    }
    int k = 0;
    while (k < read_op.count && incoming_at < incoming.size())
        read_op.data[k++] = incoming[incoming_at++];
    read_result = k;
    classify(read_op.data, k);
    signal(read_op.done);
}

int fail_gone()
{
    errno = EIO;
    return 0;
}

}  // namespace

struct PlatPort {
    int unused;
};

namespace {
PlatPort the_port;
}

void Line_load(const uint8_t* data, size_t size)
{
    script = data;
    script_size = size;
    script_pos = 0;
    tally = LineTally{};
    frames.clear();
}

const LineTally& Line_tally()
{
    return tally;
}

const std::vector<std::vector<uint8_t>>& Line_frames()
{
    return frames;
}

void Line_release()
{
    // Swapping with an empty vector gives up the capacity too, which clear() would keep between
    // runs. References from Line_frames see an empty list afterwards, so the frames must be
    // checked first.
    std::vector<std::vector<uint8_t>>().swap(frames);
    std::vector<uint8_t>().swap(incoming);
    incoming_at = 0;
}

PlatEvent Plat_eventcreate()
{
    for (int i = 0; i < MAXEVENTS; ++i)
        if (!events[i].used) {
            events[i] = EventSlot{true, false};
            return i + 1;
        }
    return PLAT_NOEVENT;
}

void Plat_eventset(PlatEvent ev)
{
    signal(ev);
}

void Plat_eventreset(PlatEvent ev)
{
    if (valid_event(ev))
        events[ev - 1].set = false;
}

int Plat_eventvalid(PlatEvent ev)
{
    return valid_event(ev) ? 1 : 0;
}

int Plat_eventisset(PlatEvent ev)
{
    return valid_event(ev) && events[ev - 1].set ? 1 : 0;
}

void Plat_eventclose(PlatEvent ev)
{
    if (valid_event(ev))
        events[ev - 1] = EventSlot{false, false};
}

// Stands in for time passing: the timeout argument is ignored, and the line moves only when no
// listed event is set. A pending write completes before a pending read, so a frame has gone out
// before its answer arrives. Each pass returns or clears one pending operation, and nothing here
// arms another, so the loop ends. The lowest set index wins, and the event stays set until the
// caller resets it.
int Plat_waitany(const PlatEvent* list, int count, int)
{
    if (count <= 0)
        return PLAT_WAIT_FAILED;
    for (int i = 0; i < count; ++i)
        if (!valid_event(list[i]))
            return PLAT_WAIT_FAILED;
    for (;;) {
        for (int i = 0; i < count; ++i)
            if (events[list[i] - 1].set)
                return i;
        // Nothing signalled: the line moves on by one completion.
        if (write_op.pending) {
            write_op.pending = false;
            written = write_op.count;
            signal(write_op.done);
        } else if (read_op.pending) {
            complete_read();
        } else {
            return PLAT_WAIT_TIMEOUT;
        }
    }
}

PlatPort* Plat_portopen(const char*, char* why, int whylen)
{
    if (port_open) {
        std::snprintf(why, static_cast<size_t>(whylen), "in use");
        return nullptr;
    }
    port_open = true;
    gone = false;
    write_op = Operation{};
    read_op = Operation{};
    line_op = Operation{};
    line_errors_pending = 0;
    incoming.clear();
    incoming_at = 0;
    tally.opens++;
    return &the_port;
}

int Plat_portconfigure(PlatPort*)
{
    return gone ? fail_gone() : 1;
}

// The scripted line switches direction by itself.
int Plat_portdirection(PlatPort*, int)
{
    return gone ? fail_gone() : 1;
}

int Plat_portdirectionused(const PlatPort*)
{
    return PLAT_DIRECTION_NONE;
}

const char* Plat_portdirectionnote(const PlatPort*)
{
    return "";
}

// The scripted line is never unplugged.
int Plat_portremoved(PlatPort*, int)
{
    return 0;
}

const char* Plat_portdevice(const PlatPort*, int* usb)
{
    if (usb != nullptr)
        *usb = 0;
    return "";
}

int Plat_portsettimeouts(PlatPort*, int, int)
{
    return gone ? fail_gone() : 1;
}

int Plat_portwrite(PlatPort*, const uint8_t* data, int count, PlatEvent done)
{
    if (gone)
        return fail_gone();
    tally.writes++;
    if (write_op.pending)
        tally.overlapping_writes++;
    // Stop and wait: a frame goes out with its own receive armed and with
    // no exchange outstanding; the disconnect frame awaits no answer.
    const bool disconnect = count >= 5 && data[4] == 0x58;
    // An ordinary frame needs a pending read that no earlier frame has claimed; a disconnect needs
    // none pending. Two writes after one read therefore count one error, on the second.
    if (disconnect ? read_op.pending : (!read_op.pending || read_matched))
        tally.exchange_errors++;
    read_matched = true;
    std::vector<uint8_t> frame(data, data + count);
    const bool sound = count >= 8 && data[0] == 0x02 && (data[1] | (data[2] << 8)) == count &&
                       data[count - 1] == 0x04;
    if (!sound) {
        tally.bad_writes++;
    } else {
        unsigned sum = 0;
        // The sum covers everything between the first byte and the checksum: in an 8-byte frame
        // bytes 1 to 4, compared with bytes 5 and 6.
        for (int i = 1; i <= count - 4; ++i)
            sum += data[i];
        if ((sum & 0xFFFF) != static_cast<unsigned>(data[count - 3] | (data[count - 2] << 8)))
            tally.bad_writes++;
        if (data[4] == 0x58)
            tally.disconnects++;
    }
    frames.push_back(std::move(frame));
    // The frame was copied above, so the caller's buffer is not kept. The byte count reaches
    // Plat_portwritten only once Plat_waitany completes the write.
    write_op = Operation{true, nullptr, count, done};
    return 1;
}

int Plat_portread(PlatPort*, uint8_t* data, int count, PlatEvent done)
{
    if (gone)
        return fail_gone();
    tally.reads++;
    // The caller's buffer is filled later, in complete_read, so it must stay valid until the read
    // completes or is dropped.
    read_op = Operation{true, data, count, done};
    read_matched = false;
    return 1;
}

int Plat_portwaitline(PlatPort*, PlatEvent done)
{
    if (gone)
        return fail_gone();
    line_op = Operation{true, nullptr, 0, done};
    if (line_errors_pending > 0) {
        line_op.pending = false;
        signal(done);
    }
    return 1;
}

int Plat_portwritten(PlatPort*)
{
    return written;
}

int Plat_portreadcount(PlatPort*)
{
    if (read_result < 0)
        errno = EIO;
    return read_result;
}

int Plat_portlineerrors(PlatPort*)
{
    // Reading the count also clears it, so each line error is reported once.
    const int n = static_cast<int>(line_errors_pending);
    line_errors_pending = 0;
    return n;
}

int Plat_portpurge(PlatPort*)
{
    if (gone)
        return fail_gone();
    // A purged read is dropped without signalling its event, so it never completes; the tally
    // records it. A pending write is left to finish.
    if (read_op.pending)
        tally.reads_aborted++;
    read_op.pending = false;
    incoming.clear();
    incoming_at = 0;
    return 1;
}

void Plat_portabandon(PlatPort*)
{
    // Drops all three operations without signalling them, but the port still counts as open until
    // Plat_portclose.
    write_op = Operation{};
    read_op = Operation{};
    line_op = Operation{};
}

int Plat_portclose(PlatPort*)
{
    // Closing works even after the device has gone, so the port can be opened again.
    port_open = false;
    write_op = Operation{};
    read_op = Operation{};
    line_op = Operation{};
    incoming.clear();
    incoming_at = 0;
    tally.closes++;
    return 1;
}

// The scripted line has no RTS to lower.
void Plat_portsquiet() {}
