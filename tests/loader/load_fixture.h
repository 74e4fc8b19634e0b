// Fixture for download runs on a real channel: a simulated machine on a
// pseudo-terminal as COM1, a private working directory for the HEX files
// (and any diagnostic files), the operator's notifications, the continuation
// callback and a trace of the line.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "loader/load.h"
#include "serial/event.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "support/hexgen.h"
#include "wire/frame.h"

namespace loadtest {

struct Note {
    std::string caption;
    std::string text;
};

struct Frame {
    int sent;
    std::vector<uint8_t> bytes;
    int result;
};

// Module-level records filled by the sequencer's and the link's hooks.
inline std::vector<Note>& notes()
{
    static std::vector<Note> list;
    return list;
}

inline std::vector<Frame>& line()
{
    static std::vector<Frame> list;
    return list;
}

inline std::function<int()>& on_turn()
{
    static std::function<int()> fn;
    return fn;
}

inline int& turns()
{
    static int n = 0;
    return n;
}

inline void take_note(const char* caption, const char* text)
{
    notes().push_back({caption ? caption : "", text ? text : ""});
}

inline void record(int sent, const uint8_t* frame, int length, int result)
{
    line().push_back({sent, std::vector<uint8_t>(frame, frame + length), result});
}

inline int turn()
{
    ++turns();
    return on_turn() ? on_turn()() : 1;
}

// Frames handed to the channel with the given command (and station, if not -1).
inline std::vector<std::vector<uint8_t>> sent(uint8_t command, int station = -1)
{
    std::vector<std::vector<uint8_t>> out;
    for (const Frame& f : line())
        if (f.sent && f.bytes[4] == command && (station < 0 || f.bytes[3] == station))
            out.push_back(f.bytes);
    return out;
}

// Whether this process holds a descriptor open on the file `name` of the
// working directory.
inline bool holds_open(const std::string& name)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    const std::string path = std::string(cwd) + "/" + name;
    bool found = false;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            char target[4096];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
                found = true;
        }
        closedir(dir);
    }
    return found;
}

inline std::string unit_file(int station)
{
    return std::string(sim::unit_name(station)) + ".HEX";
}

class LoadRun : public ::testing::Test {
protected:
    std::unique_ptr<sim::Machine> machine;
    std::string workdir;
    std::string olddir;

    static sim::Options fast()
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        options.flash_erase_seconds = 0.01;
        return options;
    }

    // Death tests die in a child process that never cleans up: they run in
    // the current directory, and need no files.
    bool private_workdir = true;

    void SetUp() override
    {
        notes().clear();
        line().clear();
        on_turn() = nullptr;
        turns() = 0;
        Load_setnotify(take_note);
        Link_settrace(record);
        if (!private_workdir)
            return;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        olddir = cwd;
        std::string base = std::string(TERVAK_BINARY_DIR) + "/test-work";
        mkdir(base.c_str(), 0700);
        std::string pattern = base + "/load-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        workdir = pattern;
        ASSERT_EQ(chdir(workdir.c_str()), 0);
    }

    void TearDown() override
    {
        Load_close();
        Link_settrace(nullptr);
        Load_setnotify(nullptr);
        on_turn() = nullptr;
        machine.reset();
        if (!olddir.empty()) {
            EXPECT_EQ(chdir(olddir.c_str()), 0);
        }
        // A failed test leaves its files for a look.
        const std::string command = "rm -rf '" + workdir + "'";
        if (!workdir.empty() && !HasFailure()) {
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }

    void start(sim::Options options = fast())
    {
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        Uart_setpath(0, machine->device().c_str());
    }

    void write_hex(int station, const tvtest::Image& image, const tvtest::HexOptions& options = {})
    {
        ASSERT_TRUE(tvtest::write_file(unit_file(station), tvtest::make_hex(image, options)));
    }

    void write_text(int station, const std::string& text)
    {
        ASSERT_TRUE(tvtest::write_file(unit_file(station), text));
    }

    void open_link()
    {
        ASSERT_EQ(Load_open(0, turn), 1);
    }
};

// Start address of the end payload for a start record CS:IP.
inline uint32_t start_of(const tvtest::HexOptions& options)
{
    if (!options.start_record)
        return 0;
    return static_cast<uint32_t>(options.start_segment) << 16 | options.start_offset;
}

}  // namespace loadtest
