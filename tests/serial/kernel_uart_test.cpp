// The line as the real Linux serial driver makes it: tervak-cli runs in a
// QEMU guest on its emulated 16550A (ttyS1, under the 8250 driver of
// Debian's kernel), whose other end is the simulated machine's pseudo-
// terminal on this host. QEMU's trace of the UART's registers shows the line
// settings, RTS at every byte written to the transmitter and around every
// frame, and what close and a killed program leave behind; what pseudo-
// terminals cannot show. QEMU does not send at the baud rate, so the timing
// of RTS is for the line shim (direction_test.cpp); the order is real.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "guest.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace {

using guest::Event;

const std::string CLI = std::string(TERVAK_BINARY_DIR) + "/src/cli/tervak-cli";
// A boot with a download takes 10 to 20 s on an idle machine; a loaded one
// starves the emulator.
constexpr double BOOT_LIMIT = 600;

// The UART as the window of a boot shows it, access by access.
struct Byte {
    int value;
    bool rts;
    Event settings;  // the line settings in force
};

struct Line {
    std::vector<Byte> bytes;  // written to the transmitter
    size_t rises = 0;         // RTS raised, counted from the program's own line settings on
    bool rts_at_restore = true;  // RTS at the first change of settings after the last byte
    bool restored = false;       // the settings changed after the last byte
    bool rts_at_end = true;      // RTS as the window ends
    bool raised_after_setup = false;  // RTS went up between the program's settings and the last byte
};

Line read_line(const std::vector<Event>& window)
{
    Line line;
    int lcr = 0;
    int mcr = 0;
    Event settings{Event::Settings, 0};
    bool set_up = false;  // the program's 38400-baud settings are in force
    size_t last_byte = 0;
    for (size_t i = 0; i < window.size(); ++i)
        if (window[i].kind == Event::Write && window[i].addr == guest::THR && !(lcr & guest::LCR_DLAB))
            last_byte = i;
        else if (window[i].kind == Event::Write && window[i].addr == guest::LCR)
            lcr = window[i].value;
    lcr = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        const Event& e = window[i];
        if (e.kind == Event::Settings) {
            settings = e;
            if (e.baud == 38400)
                set_up = true;
            if (i > last_byte && !line.bytes.empty() && !line.restored) {
                line.restored = true;
                line.rts_at_restore = mcr & guest::MCR_RTS;
            }
            continue;
        }
        if (e.kind != Event::Write)
            continue;
        if (e.addr == guest::LCR) {
            lcr = e.value;
        } else if (e.addr == guest::MCR) {
            const bool rise = !(mcr & guest::MCR_RTS) && (e.value & guest::MCR_RTS);
            if (rise && set_up && i <= last_byte) {
                ++line.rises;
                line.raised_after_setup = true;
            }
            mcr = e.value;
        } else if (e.addr == guest::THR && !(lcr & guest::LCR_DLAB)) {
            line.bytes.push_back(Byte{e.value, (mcr & guest::MCR_RTS) != 0, settings});
        }
    }
    line.rts_at_end = mcr & guest::MCR_RTS;
    return line;
}

class KernelUart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v qemu-system-x86_64 cpio busybox >/dev/null"), 0)
            << "QEMU, cpio or busybox missing: scripts/deps.sh installs them";
        ASSERT_FALSE(guest::kernel_image().empty()) << "no /boot/vmlinuz-*: scripts/deps.sh installs linux-image-amd64";
        char dir[] = "/tmp/tervak-guest-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work_ = dir;
        guest_ = std::make_unique<guest::Guest>(work_);
        guest_->add_program(CLI, "/bin/tervak-cli");
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::printf("guest files kept in %s\n", work_.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }

    void add_unit(const char* name, uint32_t seed, uint32_t bytes, int station)
    {
        images_[station] = tvtest::firmware_image(seed, 0x80000, bytes, 3);
        guest_->add_file(std::string("/work/") + name + ".HEX", tvtest::make_hex(images_[station]));
    }

    void start_machine()
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        options.flash_erase_seconds = 0.02;
        machine_ = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine_->start(&error)) << error;
    }

    guest::Boot boot(const std::string& script)
    {
        guest::Boot result = guest_->boot(script, machine_->device(), BOOT_LIMIT);
        std::printf("guest boot: %.1f s\n", result.seconds);
        RecordProperty("boot_seconds", std::to_string(result.seconds));
        EXPECT_TRUE(result.ended) << "the guest did not finish within " << BOOT_LIMIT << " s:\n" << result.console;
        EXPECT_FALSE(result.window.empty()) << "no UART activity between the markers; trace in " << result.trace_path;
        return result;
    }

    void expect_image(int station)
    {
        const sim::Image got = machine_->image(station);
        EXPECT_TRUE(got.ended) << "station " << station;
        EXPECT_TRUE(got.bytes == images_[station]) << "station " << station << ": the image differs";
    }

    static nlohmann::json json_of(const guest::Boot& boot, const std::string& name)
    {
        const auto it = boot.files.find(name);
        if (it == boot.files.end())
            return nullptr;
        return nlohmann::json::parse(it->second, nullptr, false);
    }

    std::string work_;
    std::unique_ptr<guest::Guest> guest_;
    std::unique_ptr<sim::Machine> machine_;
    std::map<int, tvtest::Image> images_;
};

// auto on a 16550A, whose driver has no RS485 mode: RTS by the program.
// Before the measured run, `ports` lists the UART with the truth about its
// RS485 mode, and a download on ttyS0, the guest's console, is refused.
TEST_F(KernelUart, AutoOnA16550ARaisesRtsForEveryFrameAtTheRightSettings)
{
    add_unit("RAX", 101, 3000, 0);
    add_unit("ZUN", 105, 1500, 4);
    start_machine();
    const guest::Boot run = boot(std::string() +
                                 "tervak-cli ports --json > /out/ports.json 2>&1\n"
                                 "tervak-cli download --port /dev/ttyS0 --connect-timeout 5 --json RAX > /out/console.json 2>/out/console.err\n"
                                 "echo $? > /out/console.rc\n" +
                                 guest::Guest::START_MARK + "\n" +
                                 "tervak-cli download --port /dev/ttyS1 --erase-eeprom --json RAX ZUN > /out/run.json 2>/out/run.err\n"
                                 "echo $? > /out/run.rc\n" +
                                 guest::Guest::END_MARK + "\n" + guest::Guest::SHOW);

    // The download.
    ASSERT_EQ(run.files.count("run.rc"), 1u) << run.console;
    EXPECT_EQ(run.files.at("run.rc"), "0\n") << run.files.at("run.err");
    const nlohmann::json report = json_of(run, "run.json");
    ASSERT_TRUE(report.is_object()) << run.console;
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["direction"], "auto");
    EXPECT_EQ(report["direction_used"], "rts");
    expect_image(0);
    expect_image(4);

    const Line line = read_line(run.window);
    ASSERT_FALSE(line.bytes.empty());
    // 38400 baud, even parity, 8 data bits, 1 stop bit for every byte.
    for (const Byte& b : line.bytes) {
        ASSERT_EQ(b.settings.baud, 38400);
        ASSERT_EQ(b.settings.parity, 'E');
        ASSERT_EQ(b.settings.data, 8);
        ASSERT_EQ(b.settings.stop, 1);
    }
    // RTS up at every byte written to the transmitter, raised once per frame.
    size_t low = 0;
    for (const Byte& b : line.bytes)
        low += !b.rts;
    EXPECT_EQ(low, 0u) << "bytes written with RTS low";
    const sim::Counters counters = machine_->counters();
    std::printf("%zu bytes written to the transmitter, RTS raised %zu times, %llu frames received\n",
                line.bytes.size(), line.rises, static_cast<unsigned long long>(counters.frames + counters.bad_frames));
    EXPECT_EQ(line.rises, counters.frames + counters.bad_frames);
    EXPECT_EQ(counters.disconnects, 1u);
    // At close RTS is low before the port's old settings return.
    EXPECT_TRUE(line.restored) << "the old settings did not come back";
    EXPECT_FALSE(line.rts_at_restore) << "the old settings came back with RTS up";
    EXPECT_FALSE(line.rts_at_end);

    // `ports`: the 16550A, and no RS485 mode in its driver.
    const nlohmann::json ports = json_of(run, "ports.json");
    ASSERT_TRUE(ports.is_object()) << run.console;
    nlohmann::json ttyS0, ttyS1;
    for (const nlohmann::json& port : ports["ports"]) {
        if (port["device"] == "/dev/ttyS0")
            ttyS0 = port;
        if (port["device"] == "/dev/ttyS1")
            ttyS1 = port;
    }
    ASSERT_TRUE(ttyS1.is_object()) << ports.dump(2);
    EXPECT_EQ(ttyS1["kind"], "on-board");
    EXPECT_EQ(ttyS1["uart"], "16550A");
    EXPECT_EQ(ttyS1["rs485"], false) << ttyS1.dump();
    ASSERT_TRUE(ttyS0.is_object()) << ports.dump(2);
    EXPECT_EQ(ttyS0["console"], true);
    EXPECT_TRUE(ttyS0["rs485"].is_null()) << "the console was probed";

    // The console is refused, with the reason, and never opened.
    EXPECT_EQ(run.files.at("console.rc"), "2\n");
    const nlohmann::json refused = json_of(run, "console.json");
    ASSERT_TRUE(refused.is_object()) << run.files.at("console.err");
    EXPECT_EQ(refused["outcome"], "port error");
    EXPECT_NE(refused.dump().find("/dev/ttyS0: is the kernel's console (console=ttyS0 on the kernel command line)"),
              std::string::npos)
        << refused.dump(2);
}

// none: RTS stays low for every byte and is never raised once the
// program's settings are in force (opening the port raises it for a moment
// before, as the kernel does on every open).
TEST_F(KernelUart, NoneKeepsRtsLow)
{
    add_unit("ZUN", 105, 1500, 4);
    start_machine();
    const guest::Boot run = boot(std::string(guest::Guest::START_MARK) + "\n" +
                                 "tervak-cli download --port /dev/ttyS1 --direction none --json ZUN > /out/run.json 2>/out/run.err\n"
                                 "echo $? > /out/run.rc\n" +
                                 guest::Guest::END_MARK + "\n" + guest::Guest::SHOW);
    ASSERT_EQ(run.files.count("run.rc"), 1u) << run.console;
    EXPECT_EQ(run.files.at("run.rc"), "0\n") << run.files.at("run.err");
    const nlohmann::json report = json_of(run, "run.json");
    ASSERT_TRUE(report.is_object()) << run.console;
    EXPECT_EQ(report["direction_used"], "none");
    expect_image(4);

    const Line line = read_line(run.window);
    ASSERT_FALSE(line.bytes.empty());
    size_t high = 0;
    for (const Byte& b : line.bytes)
        high += b.rts;
    EXPECT_EQ(high, 0u) << "bytes written with RTS up";
    EXPECT_FALSE(line.raised_after_setup);
    EXPECT_FALSE(line.rts_at_restore);
    EXPECT_FALSE(line.rts_at_end);
}

// A program killed with SIGKILL while it holds RTS up for a frame (frozen
// with SIGSTOP until /proc shows RTS up, so that the kill is known to fall
// in a frame): the kernel lowers RTS when it closes the port.
TEST_F(KernelUart, RtsIsLowAfterSigkillInTheMiddleOfAFrame)
{
    add_unit("RAX", 101, 24000, 0);
    start_machine();
    const guest::Boot run = boot(std::string(guest::Guest::START_MARK) + "\n" +
                                 "tervak-cli download --port /dev/ttyS1 --json RAX > /out/run.json 2>/out/run.err &\n"
                                 "pid=$!\n"
                                 "n=0\n"
                                 "while [ $n -lt 1000 ]; do\n"
                                 "  kill -STOP $pid 2>/dev/null || break\n"
                                 "  if grep -q '^1:.* tx:[1-9].*RTS' /proc/tty/driver/serial; then\n"
                                 "    grep '^1:' /proc/tty/driver/serial > /out/at-kill\n"
                                 "    kill -KILL $pid\n"
                                 "    break\n"
                                 "  fi\n"
                                 "  kill -CONT $pid\n"
                                 "  usleep 20000\n"
                                 "  n=$((n+1))\n"
                                 "done\n"
                                 "wait $pid\n"
                                 "echo $? > /out/run.rc\n"
                                 "grep '^1:' /proc/tty/driver/serial > /out/after\n" +
                                 guest::Guest::END_MARK + "\n" + guest::Guest::SHOW);
    ASSERT_EQ(run.files.count("at-kill"), 1u) << "RTS was never seen up while the program ran:\n" << run.console;
    EXPECT_NE(run.files.at("at-kill").find("RTS"), std::string::npos);
    EXPECT_EQ(run.files.at("run.rc"), "137\n");
    ASSERT_EQ(run.files.count("after"), 1u) << run.console;
    EXPECT_EQ(run.files.at("after").find("RTS"), std::string::npos) << run.files.at("after");
    const Line line = read_line(run.window);
    ASSERT_FALSE(line.bytes.empty());
    EXPECT_FALSE(line.rts_at_end) << "RTS left up by the dead program";
    EXPECT_FALSE(machine_->image(0).ended) << "the download was not cut short";
}

}  // namespace
