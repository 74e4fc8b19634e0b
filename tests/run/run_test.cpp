// The download run alone, against the simulated machine on a pseudo-terminal,
// watched by an observer that records what it is told, in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "loader/load.h"
#include "record/history.h"
#include "run/run.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace {

// Indexed by station number: station 1 is SEV and its file is SEV.HEX.
const char* const UNITS[5] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};

// Everything the run tells, one line per call but the turns, which are counted.
class Recorder : public run::Observer {
public:
    // In the order of the calls. The tests compare whole lines, so the wording built below is part
    // of what they expect.
    std::vector<std::string> events;
    int turns = 0;

    // The events but the messages, which the channel words as it may.
    std::vector<std::string> steps() const
    {
        // Filters by the prefixes that message() puts in front; change them in both places or
        // messages will turn up among the steps.
        std::vector<std::string> out;
        for (const std::string& event : events)
            if (event.rfind("failure ", 0) != 0 && event.rfind("note ", 0) != 0)
                out.push_back(event);
        return out;
    }

    // Stops the run on the first turn where this returns true.
    std::function<bool(const run::Run&)> stop_when;

    void checked(const run::Run& run, const Preflight&) override
    {
        events.push_back(run.refused ? "checked: refused" : "checked");
    }
    void port_opened(const run::Run&) override { events.push_back("port opened"); }
    void step_begins(const run::Run& run, int row) override
    {
        // The row counts from 0 within run.steps. With an erase, row 0 is EEPROM and the units
        // follow; without one, row 0 is the first unit.
        events.push_back("begins " + run.steps[static_cast<size_t>(row)].name);
    }
    void step_ends(const run::Run& run, int row) override
    {
        const run::Step& step = run.steps[static_cast<size_t>(row)];
        events.push_back("ends " + step.name + " " + run::Step_resultname(step.result));
    }
    // Turns false once turn() has seen stop_when hold. Nothing sets it back, so each run needs a
    // Recorder of its own.
    bool keep_going() override { return !stopping_; }
    void stopping(const run::Run&) override { events.push_back("stopping"); }
    // The words returned here come back in the cause, which the stop test expects to begin
    // "Stopped by the test while RAX". No signal is behind such a stop, hence the 0.
    std::string stopped_by(int* signal) override
    {
        *signal = 0;
        return "the test";
    }
    void turn(const run::Run& run) override
    {
        ++turns;
        // Most tests leave stop_when empty, and calling an empty std::function throws, so it is
        // tested first. The stop is only noted here; the run learns of it through keep_going().
        if (stop_when && stop_when(run))
            stopping_ = true;
    }
    void message(const std::string& caption, const std::string& text, bool failure) override
    {
        events.push_back(std::string(failure ? "failure " : "note ") + caption + ": " + text);
    }
    void run_ends(const run::Run&) override { events.push_back("run ends"); }

private:
    bool stopping_ = false;
};

sim::Options fast()
{
    return clitest::fast_options();
}

// Gives each test a fresh directory that is at once the working directory, the home and the place
// of state and configuration, so that a run neither reads the user's settings nor adds to the
// user's history. A test calls start() for the machine, write_unit() for the files and go() for
// the run, then looks at the events, the returned run, the machine and history().
class DownloadRunTest : public ::testing::Test {
protected:
    std::string dir;
    std::string olddir;
    std::unique_ptr<sim::Machine> machine;

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        olddir = cwd;
        const std::string base = std::string(TERVAK_BINARY_DIR) + "/test-work";
        // The result is not looked at, since the directory is there already after an earlier test.
        // If it could not be made, mkdtemp fails below.
        mkdir(base.c_str(), 0700);
        std::string pattern = base + "/run-XXXXXX";
        // mkdtemp writes the chosen name over the XXXXXX in place, so pattern holds the real path
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir + "/system-config").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
    }

    void TearDown() override
    {
        machine.reset();
        // Leaves the directory before it is removed; otherwise the process would stand in a
        // deleted one and getcwd would fail in the next SetUp.
        EXPECT_EQ(chdir(olddir.c_str()), 0);
        // After a failure the directory stays, with the unit files and the history to look at.
        if (!HasFailure()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }

    // Can be called again within a test. A failed ASSERT in here leaves only this function, not
    // the test that called it.
    void start(sim::Options options = fast())
    {
        // The new machine is built before the assignment destroys the old one, so for a moment
        // both exist.
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        Uart_setpath(0, machine->device().c_str());
    }

    static tvtest::Image image(int station, uint32_t total)
    {
        return tvtest::firmware_image(40 + static_cast<uint32_t>(station), 0x80000, total, 2);
    }

    void write_unit(int station, const std::string& text)
    {
        ASSERT_TRUE(tvtest::write_file(dir + "/" + UNITS[station] + ".HEX", text));
    }

    // Port 0 is the one whose path start() sets. The program name comes back in the record and as
    // the caption of the run's own notes.
    static run::Request request(std::vector<int> stations, bool erase)
    {
        run::Request r;
        r.port = 0;
        r.stations = std::move(stations);
        r.erase = erase;
        r.program = "tervak-test";
        return r;
    }

    // The recorder is called from within Run_execute, which works on result in place; when this
    // returns, the run is over and its record filled in.
    run::Run go(const run::Request& r, Recorder& recorder)
    {
        run::Run result = run::Run_begin(r);
        run::Run_execute(&result, r, recorder);
        return result;
    }

    // The history's lines, each parsed.
    std::vector<nlohmann::json> history()
    {
        // Only lines ended by a newline count. In "{}\n{}\n" the newlines are found at 2 and 5,
        // the next search starts at 6 and finds none, which ends the loop. A line that is not JSON
        // throws and so fails the test.
        const std::string text = tvtest::read_file(dir + "/state/tervak/history.jsonl");
        std::vector<nlohmann::json> lines;
        for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(nlohmann::json::parse(text.substr(from, end - from)));
        return lines;
    }
};

TEST_F(DownloadRunTest, AGoodRunTellsEachStepInOrderAndKeepsItsRecord)
{
    start();
    write_unit(0, tvtest::make_hex(image(0, 3000)));
    write_unit(1, tvtest::make_hex(image(1, 1500)));
    Recorder recorder;
    const run::Run result = go(request({0, 1}, true), recorder);

    const std::vector<std::string> expected = {"checked",      "port opened",       "begins EEPROM",
                                               "ends EEPROM succeeded", "begins RAX", "ends RAX succeeded",
                                               "begins SEV",   "ends SEV succeeded", "run ends"};
    EXPECT_EQ(recorder.events, expected);  // no message either
    EXPECT_GT(recorder.turns, 0);
    EXPECT_EQ(result.outcome, texts::Outcome::Success);
    EXPECT_TRUE(result.cause.kind.empty());
    EXPECT_EQ(run::Run_exitstatus(result), 0);
    // No step is under way any more once the run has ended.
    EXPECT_EQ(result.current_row, -1);
    // An ASSERT, because the lines below index the steps: EEPROM in row 0, then RAX and SEV.
    ASSERT_EQ(result.steps.size(), 3u);
    EXPECT_EQ(result.steps[0].status, "Erasing EEPROM OK");
    const int sizes[2] = {3000, 1500};
    for (int i = 0; i < 2; ++i) {
        // The steps are one ahead of the stations because EEPROM takes row 0; the machine's images
        // go by station.
        const run::Step& step = result.steps[static_cast<size_t>(i + 1)];
        EXPECT_EQ(step.status, "SUCCESSFULLY DONE") << step.name;
        EXPECT_EQ(step.bytes, sizes[i]) << step.name;
        EXPECT_EQ(step.confirmed, sizes[i]) << step.name;
        EXPECT_GT(step.seconds, 0) << step.name;
        EXPECT_TRUE(machine->image(i).ended) << step.name;
    }
    EXPECT_EQ(machine->counters().erases, 1u);

    // The history's line is the run's record, the seconds the clock's.
    ASSERT_EQ(result.history_error, "");
    const std::vector<nlohmann::json> lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], nlohmann::json(record::history_object(result.record)));
    EXPECT_EQ(lines[0]["outcome"], "success");
    EXPECT_EQ(lines[0]["program"], "tervak-test");
    // Run_exitstatus gives 0 for this run, yet the record leaves the status null.
    EXPECT_TRUE(lines[0]["exit_status"].is_null());
    // The history keeps whole milliseconds: 1.23456 s becomes 1235 / 1000 = 1.235. The record's
    // units do not count EEPROM, so units[1] is steps[2].
    EXPECT_EQ(lines[0]["units"][1]["seconds"], std::round(result.steps[2].seconds * 1000) / 1000);
}

TEST_F(DownloadRunTest, ARefusedFileOpensNoPortAndSendsNothing)
{
    start();
    write_unit(0, tvtest::make_hex(image(0, 1000)));
    // The bytes before the checksum add up to 0x0E, so a right checksum would be 0xF2, not 0xF0.
    write_unit(1, ":0400000001020304F0\n:00000001FF\n");  // wrong checksum on line 1
    Recorder recorder;
    const run::Run result = go(request({0, 1}, true), recorder);

    EXPECT_EQ(recorder.events, (std::vector<std::string>{"checked: refused", "run ends"}));
    EXPECT_EQ(recorder.turns, 0);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(result.outcome, texts::Outcome::FileError);
    EXPECT_EQ(result.cause.kind, "file");
    EXPECT_EQ(result.cause.unit, "SEV");
    EXPECT_EQ(result.cause.line, 1);
    EXPECT_EQ(result.steps[2].result, run::StepResult::Refused);
    EXPECT_EQ(result.steps[2].status, texts::FILE_ERROR_STATUS);
    // The file for RAX is good, but the files are checked before anything is sent, so one bad file
    // keeps every step from starting.
    EXPECT_EQ(result.steps[1].result, run::StepResult::NotStarted);
    EXPECT_FALSE(result.port_opened);
    EXPECT_EQ(machine->counters().frames, 0u);
    EXPECT_EQ(run::Run_outcomename(result), "file error");
    EXPECT_EQ(result.record.eeprom_result, "not started");
    EXPECT_EQ(result.record.units[1].result, "refused");
}

TEST_F(DownloadRunTest, AFatalUnitEndsTheRunAndTheUnitsAfterItAreNotStarted)
{
    sim::Options options = fast();
    // The index is the station, so SEV fails, between a unit that succeeds and one that must not
    // start.
    options.fatal_after[1] = 1;
    start(options);
    for (int station = 0; station < 3; ++station)
        write_unit(station, tvtest::make_hex(image(station, 2500)));
    Recorder recorder;
    const run::Run result = go(request({0, 1, 2}, false), recorder);

    const std::vector<std::string> expected = {"checked",    "port opened",     "begins RAX", "ends RAX succeeded",
                                               "begins SEV", "ends SEV failed", "run ends"};
    // Compared without the messages, since a failing unit may bring some from the channel.
    EXPECT_EQ(recorder.steps(), expected);
    EXPECT_EQ(result.outcome, texts::Outcome::Error);
    EXPECT_EQ(result.cause.kind, "unit");
    EXPECT_EQ(result.cause.code, STATUS_FATAL);
    EXPECT_EQ(result.cause.text, "SEV reported a fatal error (status 4, FATAL ERROR)");
    EXPECT_EQ(result.steps[1].status, "FATAL ERROR");
    // At most all bytes may be confirmed; how far the unit got is left open.
    EXPECT_LT(result.steps[1].confirmed, result.steps[1].bytes + 1);
    // No erase was asked for, so here the rows equal the stations and steps[2] is TOL.
    EXPECT_EQ(result.steps[2].result, run::StepResult::NotStarted);
    EXPECT_FALSE(machine->image(2).ended);
    EXPECT_EQ(result.record.units[1].cause, result.cause.text);
    EXPECT_EQ(run::Run_exitstatus(result), 1);
}

TEST_F(DownloadRunTest, APortThatCannotBeOpenedIsTheRunsCause)
{
    start();
    write_unit(0, tvtest::make_hex(image(0, 1000)));
    // Must come after start(), which sets the path of the same port to the machine's device.
    Uart_setpath(0, (dir + "/no-such-device").c_str());
    Recorder recorder;
    const run::Run result = go(request({0}, true), recorder);

    EXPECT_EQ(result.outcome, texts::Outcome::PortError);
    EXPECT_EQ(result.cause.kind, "port");
    EXPECT_NE(result.cause.text.find(dir + "/no-such-device"), std::string::npos) << result.cause.text;
    // Keeps the index size() - 2 below from wrapping round on a short list.
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "checked");
    // The cause is told as a note of the run's own, last before the end.
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], "note tervak-test: " + result.cause.text);
    EXPECT_EQ(recorder.events.back(), "run ends");
    for (const std::string& event : recorder.events)
        EXPECT_EQ(event.rfind("begins", 0), std::string::npos) << event;
    EXPECT_FALSE(result.port_opened);
    EXPECT_EQ(result.record.eeprom_result, "not started");
    EXPECT_EQ(result.record.units[0].result, "not started");
    EXPECT_EQ(run::Run_exitstatus(result), 2);
}

TEST_F(DownloadRunTest, AStopEndsTheStepUnderWayAndSaysWhatItWasDoing)
{
    start();
    write_unit(0, tvtest::make_hex(image(0, 20000)));
    write_unit(1, tvtest::make_hex(image(1, 1000)));
    Recorder recorder;
    // Without an erase row 0 is RAX, so the stop falls inside its download and not before or
    // between steps.
    recorder.stop_when = [](const run::Run& run) {
        return run.current_row == 0 && run.steps[0].bytes > 0;
    };
    const run::Run result = go(request({0, 1}, false), recorder);

    const std::vector<std::string> expected = {"checked",  "port opened",      "begins RAX",
                                               "stopping", "ends RAX stopped", "run ends"};
    EXPECT_EQ(recorder.steps(), expected);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.cause.kind, "stopped");
    EXPECT_EQ(result.cause.unit, "RAX");
    // rfind from position 0 can only match at the start, so this tests how the text begins.
    EXPECT_EQ(result.cause.text.rfind("Stopped by the test while RAX", 0), 0u) << result.cause.text;
    EXPECT_NE(result.stop_note.find("RAX did not report SUCCESSFULLY DONE"), std::string::npos);
    EXPECT_EQ(result.steps[1].result, run::StepResult::NotStarted);
    EXPECT_FALSE(machine->image(1).ended);
    EXPECT_EQ(run::Run_outcomename(result), "stopped");
    EXPECT_EQ(result.record.units[0].result, "stopped");
}

// The run decides, the face shows: tervak-cli driving the same run on a
// machine alike keeps the same record, but for what names the run itself.
TEST_F(DownloadRunTest, TheRunComesToTheSameRecordWhicheverFaceDrivesIt)
{
    struct Case {
        const char* name;
        int fatal_station;  // -1: none
        bool bad_file;
    };
    const Case cases[] = {{"good", -1, false}, {"fatal unit", 1, false}, {"refused file", -1, true}};
    // Takes its line by value, so the erasing leaves the parsed history as it was. What goes is
    // whatever names the run, its device or its timing; outcome, causes and the units' results
    // must agree.
    auto comparable = [](nlohmann::json line) {
        for (const char* key : {"run_id", "time", "program", "port", "device", "exit_status", "statistics"})
            line.erase(key);
        for (nlohmann::json& unit : line["units"])
            unit.erase("seconds");
        return line;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a history, so that exactly two lines are there after both runs.
        ASSERT_EQ(std::system(("rm -rf '" + dir + "/state'").c_str()), 0);
        write_unit(0, tvtest::make_hex(image(0, 2000)));
        write_unit(1, c.bad_file ? std::string(":0400000001020304F0\n:00000001FF\n")
                                 : tvtest::make_hex(image(1, 2000)));
        sim::Options options = fast();
        if (c.fatal_station >= 0)
            options.fatal_after[c.fatal_station] = 1;

        start(options);
        Recorder recorder;
        go(request({0, 1}, true), recorder);
        // A second machine with the same options, so that the command line does not meet the
        // counters, images or used-up faults of the first run.
        start(options);
        // The same directory and state home as the run above, so its line is appended to the same
        // history and comes second.
        const clitest::Finished cli = clitest::run_cli({"download", "--port", machine->device(), "--erase-eeprom", "rax", "sev"},
                                     dir, {"XDG_STATE_HOME=" + dir + "/state", "XDG_CONFIG_HOME=" + dir + "/config",
                                           "XDG_CONFIG_DIRS=" + dir + "/system-config", "HOME=" + dir},
                                     120);
        const std::vector<nlohmann::json> lines = history();
        ASSERT_EQ(lines.size(), 2u) << cli.err;
        EXPECT_EQ(lines[1]["program"], "tervak-cli");
        EXPECT_EQ(comparable(lines[0]), comparable(lines[1]));
    }
}

}  // namespace
