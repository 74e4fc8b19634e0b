// A USB adapter pulled out in the middle of a unit, through tervak-cli's own
// download code (its library, run in this process so that the fake sysfs of
// fake_kernel.h and the line shim are the ones the serial layer meets)
// against the simulated machine. The pseudo-terminal plays the adapter: the
// fake sysfs puts it behind USB as an FTDI 0403:6001, a link stands for
// /dev/ttyUSB0, and the test makes it vanish the ways a pulled adapter does,
// one at a time: its node goes, its sysfs device goes, its calls fail with
// EIO (the line shim), or the line hangs up (the simulated machine closes
// its side, and the pty's own node leaves /dev/pts with it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/download.h"
#include "fake_kernel.h"
#include "line_shim.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace fs = std::filesystem;

namespace {

constexpr int ZUN = 4;
// ZUN's data frames taken by the machine before the adapter goes.
constexpr uint32_t FRAMES_BEFORE = 6;

struct Vanish {
    const char* name;
    bool node;       // the link the port was opened by goes
    bool sysfs;      // its device leaves sysfs
    bool usb;        // sysfs shows it behind USB; otherwise on a plug-in PCI card
    bool hangup;     // the line hangs up; otherwise every call fails with EIO
    bool removed;    // what the run must conclude
};

// Failures name the case, not its bytes.
void PrintTo(const Vanish& c, std::ostream* os)
{
    *os << c.name;
}

std::string case_name(const ::testing::TestParamInfo<Vanish>& info)
{
    return info.param.name;
}

class AdapterRemoved : public ::testing::TestWithParam<Vanish> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/tervak-removal-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work_ = dir;
        for (const char* sub : {"fw", "state", "config", "system-config", "dev"})
            fs::create_directories(work_ + "/" + sub);
        setenv("HOME", work_.c_str(), 1);
        setenv("XDG_STATE_HOME", (work_ + "/state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (work_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (work_ + "/system-config").c_str(), 1);
        image_ = tvtest::firmware_image(405, 0x80000, 24000, 3);
        ASSERT_TRUE(tvtest::write_file(work_ + "/fw/ZUN.HEX", tvtest::make_hex(image_)));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::current_path("/", ignored);
        fs::remove_all(work_, ignored);
    }

    // Runs `tervak-cli download --json ZUN` on `link`; its exit status and
    // what it printed.
    int download(const std::string& link, std::string* out)
    {
        cli::Args args;
        std::string error;
        const std::vector<std::string> words = {"tervak-cli", "download", "--port", link,   "--dir",
                                                work_ + "/fw", "--connect-timeout", "20", "--json", "ZUN"};
        EXPECT_TRUE(cli::parse_args(words, &args, &error, nullptr)) << error;
        const std::string report = work_ + "/report.json";
        std::fflush(stdout);
        const int saved = dup(1);
        const int file = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, 1);
        close(file);
        const int status = cli::run_download(args.download);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        *out = tvtest::read_file(report);
        return status;
    }

    std::string work_;
    tvtest::Image image_;
};

TEST_P(AdapterRemoved, TheCauseNamesTheAdapterAndWhatTheUnitHadConfirmed)
{
    const Vanish& how = GetParam();
    const std::string link = work_ + "/dev/ttyUSB0";
    sim::Options options;
    options.link_path = link;
    options.program_seconds = 0.05;
    sim::Machine machine(options);
    std::string error;
    ASSERT_TRUE(machine.start(&error)) << error;

    FakeKernel kernel;
    const dev_t rdev = device_number(machine.device());
    ASSERT_NE(rdev, 0u);
    shim::attach(machine.device(), shim::Offers{});
    const std::string name = fs::path(machine.device()).filename().string();
    // A plug-in card's port where it is not behind USB.
    kernel.add_tty(rdev, name, how.usb ? FakeKernel::Bus::UsbSerial : FakeKernel::Bus::Pci);

    // Pulled out once ZUN is well under way: node and sysfs first, as the
    // kernel removes them around the hang-up, then the hang-up itself.
    std::atomic<bool> pulled{false};
    std::atomic<bool> done{false};
    std::thread puller([&] {
        while (!done && machine.image(ZUN).data_frames < FRAMES_BEFORE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done)
            return;
        std::error_code ignored;
        if (how.node)
            fs::remove(link, ignored);
        if (how.sysfs)
            kernel.remove_tty(rdev, name);
        if (how.hangup)
            machine.hangup();
        else
            shim::fail(EIO);
        pulled = true;
    });
    std::string printed;
    const int status = download(link, &printed);
    done = true;
    puller.join();
    shim::detach();
    ASSERT_TRUE(pulled) << "the run ended before the adapter was pulled:\n" << printed;

    EXPECT_EQ(status, 1);
    const nlohmann::json report = nlohmann::json::parse(printed, nullptr, false);
    ASSERT_TRUE(report.is_object()) << printed;
    EXPECT_EQ(report["outcome"], "error");
    const nlohmann::json& cause = report["cause"];
    const nlohmann::json& zun = report["units"][0];
    EXPECT_EQ(zun["result"], "failed");
    const int confirmed = zun["bytes_confirmed"];
    EXPECT_GT(confirmed, 0);
    EXPECT_LT(confirmed, static_cast<int>(image_.size()));
    const std::string message = report["message"];
    if (!how.removed) {
        // The device is still there: whatever the cause, not a removal.
        EXPECT_NE(cause["kind"], "port-removed") << cause.dump();
        EXPECT_EQ(message.find("removed"), std::string::npos) << message;
        return;
    }
    EXPECT_EQ(cause["kind"], "port-removed") << cause.dump();
    EXPECT_EQ(cause["unit"], "ZUN");
    const std::string expected =
        how.usb ? "the USB adapter " + link + " (FTDI 0403:6001, serial FTFAKE1) was removed during the download"
                : "the serial device " + link + " was removed during the download";
    EXPECT_EQ(cause["text"], expected);
    EXPECT_EQ(message, expected + "\nZUN was at " + std::to_string(zun["percent"].get<int>()) +
                           " %: its station had confirmed " + std::to_string(confirmed) +
                           " data bytes and had not reported SUCCESSFULLY DONE.\n"
                           "Plug the adapter back in and start again: ZUN must be downloaded again.");
    EXPECT_EQ(report["status"], "Adapter removed. Download terminated.");
    // Neither the bare system text nor the checklist of a port that cannot be opened.
    EXPECT_EQ(message.find("Input/output error"), std::string::npos) << message;
    EXPECT_EQ(message.find("installed and working"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Vanishing, AdapterRemoved,
                         ::testing::Values(Vanish{"NodeGone", true, false, true, false, true},
                                           Vanish{"SysfsDeviceGone", false, true, true, false, true},
                                           Vanish{"NodeGoneNotUsb", true, false, false, false, true},
                                           Vanish{"HangUpTakesThePtyNode", false, true, true, true, true},
                                           Vanish{"EioWithTheDeviceStillThere", false, false, true, false, false}),
                         case_name);

}  // namespace
