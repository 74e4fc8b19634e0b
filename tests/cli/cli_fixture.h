// A working directory with generated HEX files, a private configuration
// directory, and a simulated machine in this process whose pseudo-terminal
// the program under test opens by its path.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace clitest {

inline const char* const UNIT_NAMES[5] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};

// Short machine times, no line pacing: a run takes a fraction of a second.
inline sim::Options fast_options()
{
    sim::Options options;
    options.erase_seconds = 0.05;
    options.program_seconds = 0.05;
    options.flash_erase_seconds = 0.02;
    return options;
}

class CliTest : public ::testing::Test {
protected:
    // Writes `image` as the unit's HEX file in the working directory.
    void write_unit(int station, const tvtest::Image& image, const tvtest::HexOptions& hex = {})
    {
        images_[station] = image;
        starts_[station] = hex.start_record
                               ? (static_cast<uint32_t>(hex.start_segment) << 16 | hex.start_offset)
                               : 0;
        ASSERT_TRUE(tvtest::write_file(dir_ / (std::string(UNIT_NAMES[station]) + ".HEX"),
                                       tvtest::make_hex(image, hex)));
    }

    // A firmware-like image of `total` bytes in a few runs, different per station.
    static tvtest::Image unit_image(int station, uint32_t total)
    {
        return tvtest::firmware_image(100 + static_cast<uint32_t>(station), 0x80000, total,
                                      2 + station % 3);
    }

    void start_machine(sim::Options options = fast_options())
    {
        machine_ = std::make_unique<sim::Machine>(std::move(options));
        std::string error;
        ASSERT_TRUE(machine_->start(&error)) << error;
    }

    sim::Machine& machine() { return *machine_; }
    const std::string& device() const { return machine_->device(); }

    // Environment of the program: its own configuration and home directory.
    std::vector<std::string> env() const
    {
        return {"XDG_CONFIG_HOME=" + (dir_ / "config"), "HOME=" + dir_.path(),
                "XDG_STATE_HOME=" + (dir_ / "state"), "XDG_CONFIG_DIRS=" + (dir_ / "system-config")};
    }

    Finished run(std::vector<std::string> args, double limit = 120)
    {
        return run_cli(args, dir_.path(), env(), limit);
    }

    // The machine received exactly the bytes and the start address of the file.
    void expect_image_received(int station)
    {
        sim::Image got = machine_->image(station);
        EXPECT_TRUE(got.ended) << UNIT_NAMES[station];
        EXPECT_EQ(got.start_address, starts_[station]) << UNIT_NAMES[station];
        EXPECT_EQ(got.bytes.size(), images_[station].size()) << UNIT_NAMES[station];
        EXPECT_TRUE(got.bytes == images_[station]) << UNIT_NAMES[station] << " differs";
    }

    // Waits (bounded) until the machine has seen `count` disconnect frames.
    bool wait_disconnects(uint64_t count)
    {
        for (int i = 0; i < 400; ++i) {
            if (machine_->counters().disconnects >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempDir dir_;
    std::map<int, tvtest::Image> images_;
    std::map<int, uint32_t> starts_;
    std::unique_ptr<sim::Machine> machine_;
};

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace clitest
