// The machine's thread: reads frames from the pseudo-terminal's master side,
// lets the addressed unit handle them and writes the answers back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/frame_reader.h"
#include "sim/image_files.h"
#include "sim/sim.h"
#include "sim/unit.h"
#include "wire/frame.h"

namespace sim {

namespace {

// At this rate a byte takes about 286 µs, so an 8-byte frame holds the line for about 2.29 ms.
constexpr double BYTE_SECONDS = 11.0 / 38400.0;  // 8E1: start, 8 data, parity, stop
constexpr auto STALL = std::chrono::milliseconds(250);
constexpr size_t MAX_TURNAROUNDS = 1u << 20;
constexpr size_t MAX_SEEN = 1u << 20;

UnitConfig unit_config(const Options& options, int station)
{
    UnitConfig config;
    config.absent = options.absent.count(station) > 0;
    if (auto it = options.fatal_after.find(station); it != options.fatal_after.end())
        config.fatal_after = it->second;
    config.erase_seconds = options.erase_seconds;
    config.program_seconds = options.program_seconds;
    config.flash_erase_seconds = options.flash_erase_seconds;
    // Must come after the common value is set, because the station's own not_ready time replaces
    // it: with 0.02 for all and 5 for station 2, station 2 gets 5.
    if (auto it = options.not_ready.find(station); it != options.not_ready.end())
        config.flash_erase_seconds = it->second;
    return config;
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // The -1 makes a second close harmless, so that hangup() followed by stop() does not close a
    // descriptor number that has since been reused.
    fd = -1;
}

}  // namespace

// Shared by the machine's thread and the callers of Machine. The thread reads the descriptors and
// `options` without a lock, so they may change only while it is not running.
struct Machine::Impl {
    explicit Impl(Options o) : options(std::move(o))
    {
        for (int s = 0; s < SIM_STATIONS; ++s)
            units.emplace_back(s, unit_config(options, s));
    }

    Options options;
    std::string device;
    int master = -1;
    int slave = -1;       // kept open so the device stays usable between opens
    // Self-pipe for stopping: the thread polls [0] and stop_thread() writes one byte to [1]. The
    // byte is not read, so later waits end at once too.
    int wake[2] = {-1, -1};
    std::thread thread;
    bool running = false;
    // Stays set after hangup(), unlike `running`, so that a later stop() still writes the images.
    bool live = false;    // started and not yet stopped
    bool link_made = false;
    SimClock::time_point started = SimClock::now();

    mutable std::mutex mutex;  // guards everything below
    std::vector<Unit> units;
    Counters counters;
    std::vector<SeenFrame> seen;
    uint64_t exchanges = 0;

    // Thread-only state.
    FrameReader reader;
    bool awaiting_next = false;  // an answer went out; the next byte ends a turnaround
    SimClock::time_point answered_at{};
    SimClock::time_point wire_free{};  // wire timing: when the line is next idle
    uint64_t rejected_seen = 0;

    double seconds(SimClock::time_point t) const
    {
        return std::chrono::duration<double>(t - started).count();
    }

    void run();
    bool wait_until(SimClock::time_point due);
    void on_frame(const std::vector<uint8_t>& frame, SimClock::time_point first_byte);
    std::vector<uint8_t> answer(const std::vector<uint8_t>& frame, SimClock::time_point now,
                                bool* disconnect, double* delay);
    void send(const std::vector<uint8_t>& bytes);
    void count_rejected();
    void stop_thread();
};

// False means a stop was requested, and callers then return without finishing the exchange. A
// signal or an early wake-up just goes round the loop, which works out the remaining time anew.
bool Machine::Impl::wait_until(SimClock::time_point due)
{
    for (;;) {
        const auto now = SimClock::now();
        if (now >= due)
            return true;
        // To the nanosecond: whole milliseconds would oversleep up to 1 ms
        // at each of the two waits of a wire-timed exchange.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
        const timespec span{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd fd{wake[0], POLLIN, 0};
        if (::ppoll(&fd, 1, &span, nullptr) > 0)
            return false;  // asked to stop
    }
}

void Machine::Impl::run()
{
    std::vector<uint8_t> frame;
    uint8_t chunk[4096];
    for (;;) {
        int timeout = -1;
        if (reader.partial()) {
            const auto left = reader.last_byte() + STALL - SimClock::now();
            // The count is cut to whole milliseconds, so one is added: with 0.6 ms left, a timeout
            // of 0 would spin until the deadline. A deadline already passed is clamped to 0, since
            // a negative timeout would wait without end.
            timeout = static_cast<int>(
                std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 0));
        }
        pollfd fds[2] = {{wake[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        const auto now = SimClock::now();
        if (fds[1].revents & POLLIN) {
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got > 0) {
                if (awaiting_next) {
                    std::lock_guard lock(mutex);
                    if (counters.turnaround_us.size() < MAX_TURNAROUNDS)
                        counters.turnaround_us.push_back(
                            std::chrono::duration<double, std::micro>(now - answered_at).count());
                    awaiting_next = false;
                }
                reader.feed(chunk, static_cast<size_t>(got), now);
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // No slave open for a moment (cannot last: we hold one); do not spin.
            if (!wait_until(SimClock::now() + std::chrono::milliseconds(10)))
                return;
        }
        // Frames already held by the reader do not wake poll(), so they are handled before
        // sleeping again, and once more whenever expire() returns true.
        do {
            SimClock::time_point first_byte;
            while (reader.next(frame, first_byte)) {
                count_rejected();  // before the answer, so that counters agree with it
                if (options.wire_time) {
                    // Frames read in one chunk cannot have arrived together on a real line, so
                    // each starts no earlier than the previous one's end. Two 8-byte frames both
                    // first seen at 0 are due at about 2.29 and 4.58 ms.
                    const auto start = std::max(first_byte, wire_free);
                    const auto arrived = start + std::chrono::duration_cast<SimClock::duration>(
                        std::chrono::duration<double>(frame.size() * BYTE_SECONDS));
                    wire_free = arrived;
                    if (!wait_until(arrived))
                        return;
                }
                on_frame(frame, first_byte);
            }
        } while (reader.expire(SimClock::now(), STALL));
        count_rejected();
    }
}

void Machine::Impl::count_rejected()
{
    if (reader.rejected() == rejected_seen)
        return;
    std::lock_guard lock(mutex);
    // Adds the difference, not the total, because answer() counts checksum failures in the same
    // field: if rejected() goes from 3 to 5, 2 are added.
    counters.bad_frames += reader.rejected() - rejected_seen;
    rejected_seen = reader.rejected();
}

// The waits and the write happen after answer() has released the mutex, so a held-back answer does
// not block the snapshots. A stop during a wait drops the answer, though the unit has already
// handled the frame.
void Machine::Impl::on_frame(const std::vector<uint8_t>& frame, SimClock::time_point first_byte)
{
    bool disconnect = false;
    double delay = 0;
    const auto bytes = answer(frame, first_byte, &disconnect, &delay);
    if (!bytes.empty()) {
        if (delay > 0 && !wait_until(SimClock::now() + std::chrono::duration_cast<SimClock::duration>(
                                                           std::chrono::duration<double>(delay))))
            return;
        if (options.wire_time) {
            // The answer occupies the line for its own 8 bytes.
            const auto due = SimClock::now() + std::chrono::duration_cast<SimClock::duration>(
                std::chrono::duration<double>(MINFRAME * BYTE_SECONDS));
            if (!wait_until(due))
                return;
        }
        send(bytes);
    }
    // Unit::reset() leaves the image in place, so it can still be copied after the disconnect was
    // handled.
    if (disconnect && !options.out_dir.empty()) {
        std::vector<Image> images;
        {
            std::lock_guard lock(mutex);
            for (const Unit& unit : units)
                images.push_back(unit.image());
        }
        std::string error;
        write_image_files(options.out_dir, images, &error);
    }
}

namespace {

std::vector<uint8_t> answer_frame(uint8_t station, uint8_t answer_byte)
{
    std::vector<uint8_t> bytes(MINFRAME);
    Frame_build(bytes.data(), station, answer_byte, 0);
    return bytes;
}

// Spoils an answer on its way back to the master.
std::vector<uint8_t> spoil(std::vector<uint8_t> bytes, Fault fault)
{
    switch (fault) {
    case Fault::Drop:
        return {};
    case Fault::Corrupt:
        // In an 8-byte answer index 5 is the low checksum byte (length - 3). XOR with a non-zero
        // value always changes it, so the checksum no longer matches.
        bytes[5] = static_cast<uint8_t>(bytes[5] ^ 0x5A);
        return bytes;
    case Fault::Short:
        bytes.resize(5);
        return bytes;
    case Fault::Long: {
        std::vector<uint8_t> longer(12, 0);
        Frame_build(longer.data(), bytes[3], bytes[4], 4);
        return longer;
    }
    case Fault::Nak:
        break;
    }
    return bytes;
}

}  // namespace

// Runs the frame through the counters, the station filter and the faults, in that order, and
// returns the bytes to send, empty for no answer. The frame needs at least MINFRAME bytes, or
// `length - MINFRAME` would wrap.
std::vector<uint8_t> Machine::Impl::answer(const std::vector<uint8_t>& frame,
                                           SimClock::time_point first_byte, bool* disconnect, double* delay)
{
    const auto now = SimClock::now();
    const double t = seconds(now);
    const uint16_t length = static_cast<uint16_t>(frame.size());
    const uint8_t station = frame[3];
    const uint8_t command = frame[4];
    const uint16_t carried = static_cast<uint16_t>(frame[length - 3] | (frame[length - 2] << 8));
    const bool sound = Frame_checksum(frame.data(), length) == carried;

    std::lock_guard lock(mutex);
    ++counters.frames;
    if (seen.size() < MAX_SEEN)
        seen.push_back({seconds(first_byte), station, command, length});
    // Counted before the station filter, so broadcasts and frames to silent stations are included.
    // With a bad checksum the command byte may itself be wrong, so such a frame counts only as
    // bad.
    if (!sound) {
        ++counters.bad_frames;
    } else if (command == CMD_POLL) {
        ++counters.polls;
    } else if (command == CMD_DATA) {
        ++counters.data;
    } else if (command == CMD_ERASE) {
        ++counters.erases;
    }

    if (station == STATION_ALL) {
        if (sound && command == CMD_DISCONNECT) {
            ++counters.disconnects;
            for (Unit& unit : units)
                unit.reset();
            *disconnect = true;
        }
        return {};
    }
    // These returns must come before the exchange number is taken, or faults and delays would hit
    // other frames than the ones asked for. The range check also protects the index into `units`.
    if (station >= SIM_STATIONS || t < options.silent_seconds ||
        options.silent_stations.count(station) > 0)
        return {};

    const uint64_t exchange = ++exchanges;
    if (const auto held = options.answer_delay.find(exchange); held != options.answer_delay.end())
        *delay = held->second;
    const auto fault = options.faults.find(exchange);
    Unit& unit = units[station];
    uint8_t answer_byte;
    // A refused frame does not reach handle(), so the unit's image and sequence number stay as
    // they were and a resend is taken as new. With the other faults the unit has handled the
    // frame, and a resend meets its duplicate check.
    if (!sound || (fault != options.faults.end() && fault->second == Fault::Nak))
        answer_byte = unit.rejection(t);  // the frame is not taken
    else
        answer_byte = unit.handle(command, frame.data() + 5, static_cast<uint16_t>(length - MINFRAME), t);

    std::vector<uint8_t> bytes = answer_frame(station, answer_byte);
    if (fault != options.faults.end()) {
        ++counters.faults_injected;
        bytes = spoil(std::move(bytes), fault->second);
    }
    // Judged by the answer byte before spoiling: a corrupted ACK still counts as an ACK, while a
    // dropped answer counts as neither.
    if (!bytes.empty())
        ++((answer_byte & ANSWER_ACK) ? counters.acks : counters.naks);
    return bytes;
}

void Machine::Impl::send(const std::vector<uint8_t>& bytes)
{
    // Taken before the write, because the other side can read the answer and reply before write()
    // returns.
    const auto writing = SimClock::now();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(master, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            // Nobody reads the answers for now: wait a little, then give up.
            pollfd fd{master, POLLOUT, 0};
            if (::poll(&fd, 1, 1000) > 0)
                continue;
        }
        return;
    }
    answered_at = writing;
    awaiting_next = true;
}

void Machine::Impl::stop_thread()
{
    if (!running)
        return;
    const char byte = 1;
    [[maybe_unused]] ssize_t put = ::write(wake[1], &byte, 1);
    // The join must come before any descriptor is closed, since the thread polls and writes them
    // without a lock.
    thread.join();
    running = false;
}

Machine::Machine(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Machine::~Machine()
{
    stop();
}

bool Machine::start(std::string* error)
{
    Impl& m = *impl_;
    // The error text is made before the closes, which may change errno. Descriptors not opened yet
    // are still -1 and are skipped, so this works after any failed step.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        close_fd(m.master);
        close_fd(m.slave);
        close_fd(m.wake[0]);
        close_fd(m.wake[1]);
        return false;
    };
    if (m.live) {
        if (error)
            *error = "the machine is already started";
        return false;
    }
    char name[256] = {};
    if (::openpty(&m.master, &m.slave, name, nullptr, nullptr) != 0)
        return fail("openpty");
    termios tio{};
    if (::tcgetattr(m.slave, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    if (::tcsetattr(m.slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    // Non-blocking, so that a full buffer gives EAGAIN and send() can give up; close-on-exec, so
    // that a child process does not keep the pty open.
    if (::fcntl(m.master, F_SETFL, ::fcntl(m.master, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(m.master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(m.slave, F_SETFD, FD_CLOEXEC) != 0)
        return fail("fcntl");
    if (::pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    m.device = name;
    if (!m.options.link_path.empty()) {
        struct stat st{};
        // lstat looks at the link itself, so a dangling one is replaced too. Anything other than a
        // link is left in place, and symlink() then fails.
        if (::lstat(m.options.link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(m.options.link_path.c_str());
        if (::symlink(m.device.c_str(), m.options.link_path.c_str()) != 0)
            return fail("symlink " + m.options.link_path);
        m.link_made = true;
    }
    m.started = SimClock::now();
    m.running = true;
    m.live = true;
    // Started last, because the thread reads the fields set above without a lock.
    m.thread = std::thread([&m] { m.run(); });
    return true;
}

const std::string& Machine::device() const
{
    return impl_->device;
}

void Machine::stop()
{
    Impl& m = *impl_;
    m.stop_thread();
    // write_images() takes the mutex itself, so it must not be held here. A second stop() finds
    // `live` false and writes nothing.
    if (m.live && !m.options.out_dir.empty()) {
        std::string error;
        write_images(m.options.out_dir, &error);
    }
    close_fd(m.master);
    close_fd(m.slave);
    close_fd(m.wake[0]);
    close_fd(m.wake[1]);
    if (m.link_made) {
        ::unlink(m.options.link_path.c_str());
        m.link_made = false;
    }
    m.live = false;
}

// Leaves the link, the wake pipe and `live` for stop(), which is still needed afterwards: start()
// refuses until then.
void Machine::hangup()
{
    Impl& m = *impl_;
    m.stop_thread();
    close_fd(m.master);
    close_fd(m.slave);
}

Image Machine::image(int station) const
{
    std::lock_guard lock(impl_->mutex);
    if (station < 0 || station >= SIM_STATIONS)
        return {};
    return impl_->units[station].image();
}

Counters Machine::counters() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

std::vector<SeenFrame> Machine::seen() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

uint8_t Machine::status(int station) const
{
    std::lock_guard lock(impl_->mutex);
    if (station < 0 || station >= SIM_STATIONS)
        return 0;
    return impl_->units[station].status(impl_->seconds(SimClock::now()));
}

bool Machine::write_images(const std::string& dir, std::string* error) const
{
    std::vector<Image> images;
    {
        std::lock_guard lock(impl_->mutex);
        for (const Unit& unit : impl_->units)
            images.push_back(unit.image());
    }
    // Called with the mutex released, so slow disk writes do not hold up the answers.
    return write_image_files(dir, images, error);
}

}  // namespace sim
