// One tervak-cli command serving several simulated machines at once: each
// machine in its own worker process, one display, one report, the highest
// exit status; a failure, a stop or a crashed worker reaches only what it should.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace clitest {
namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <typename Condition>
bool wait_for(Condition condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// SHA-256 by a tool that is not ours.
std::string sha256sum(const std::string& path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char text[200] = {};
    const size_t n = fread(text, 1, sizeof text - 1, pipe);
    pclose(pipe);
    return std::string(text, n).substr(0, 64);
}

// The process ids of `parent`'s children.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> pids;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
    pid_t pid = 0;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

std::string cmdline_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& ch : text)
        if (ch == '\0')
            ch = ' ';
    return text;
}

class FleetTest : public CliTest {
protected:
    void start_machines(int count, const std::vector<sim::Options>& options = {})
    {
        for (int i = 0; i < count; ++i) {
            machines_.push_back(std::make_unique<sim::Machine>(
                i < static_cast<int>(options.size()) ? options[static_cast<size_t>(i)] : fast_options()));
            std::string error;
            ASSERT_TRUE(machines_.back()->start(&error)) << error;
        }
    }

    std::vector<std::string> download_args(std::vector<std::string> extra, size_t count = 0)
    {
        std::vector<std::string> args = {"download"};
        for (size_t i = 0; i < (count ? count : machines_.size()); ++i)
            args.insert(args.end(), {"--port", machines_[i]->device()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    void expect_received(sim::Machine& m, int station)
    {
        sim::Image got = m.image(station);
        EXPECT_TRUE(got.ended) << UNIT_NAMES[station] << " on " << m.device();
        EXPECT_TRUE(got.bytes == images_[station]) << UNIT_NAMES[station] << " differs on " << m.device();
    }

    std::vector<std::unique_ptr<sim::Machine>> machines_;
};

TEST_F(FleetTest, ThreeMachinesRunAtTheSameTimeAndEachGetsItsImages)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(3, unit_image(3, 2000));
    sim::Options paced = fast_options();
    paced.wire_time = true;  // the line sets the time, as on a real machine
    start_machines(4, {paced, paced, paced, paced});

    // One machine alone, then three others at once.
    double t0 = now();
    Finished alone = run({"download", "--port", machines_[3]->device(), "--json"});
    const double wall_one = now() - t0;
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;

    std::vector<std::string> args = {"download"};
    for (int i = 0; i < 3; ++i)
        args.insert(args.end(), {"--port", machines_[static_cast<size_t>(i)]->device()});
    args.push_back("--json");
    t0 = now();
    CliProcess process(args, dir_.path(), env());
    // At the same time, not one after the other: a moment comes when every
    // machine has taken its first data frame and none its last unit's end
    // frame. Watched, not timed, so that a loaded machine cannot fail it.
    bool together = false;
    bool one_ended = false;
    for (int i = 0; i < 12000 && !together && !one_ended; ++i) {
        bool all_started = true;
        for (size_t m = 0; m < 3; ++m) {
            all_started = all_started && machines_[m]->image(0).data_frames >= 1;
            one_ended = one_ended || machines_[m]->image(3).ended;
        }
        together = all_started && !one_ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Finished three = process.wait();
    const double wall_three = now() - t0;
    ASSERT_TRUE(three.exited) << three.err;
    EXPECT_EQ(three.status, 0) << three.out << three.err;
    EXPECT_TRUE(together) << "one machine finished before every other had begun";
    std::printf("one machine %.2f s, three at once %.2f s\n", wall_one, wall_three);

    nlohmann::json report = nlohmann::json::parse(three.out);
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["version"], nlohmann::json::parse(alone.out)["version"]);
    ASSERT_EQ(report["machines"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json& m = report["machines"][i];
        EXPECT_EQ(m["device"], machines_[i]->device());  // in the order given
        EXPECT_EQ(m["outcome"], "success");
        // Shaped exactly like the single-port object.
        nlohmann::json single = nlohmann::json::parse(alone.out);
        for (auto it = single.begin(); it != single.end(); ++it)
            EXPECT_TRUE(m.contains(it.key())) << it.key();
        EXPECT_EQ(m.size(), single.size());
        ASSERT_EQ(m["units"].size(), 2u);
        for (const nlohmann::json& unit : m["units"])
            EXPECT_EQ(unit["sha256"], sha256sum(dir_ / unit["file"].get<std::string>()));
        expect_received(*machines_[i], 0);
        expect_received(*machines_[i], 3);
        EXPECT_EQ(machines_[i]->counters().disconnects, 1u);
    }
}

TEST_F(FleetTest, OneMachineFailingLeavesTheOthersToSucceed)
{
    write_unit(0, unit_image(0, 2500));
    write_unit(1, unit_image(1, 2500));
    sim::Options failing = fast_options();
    failing.fatal_after[1] = 1;  // SEV reports a fatal error after its first data frame
    start_machines(3, {fast_options(), failing, fast_options()});

    // The first two machines with their serial numbers, the third without.
    const std::vector<std::string> plain_args = {"download", "--port", machines_[0]->device(), "--machine", "SN-1",
                                                 "--port", machines_[1]->device(), "--machine", "SN-2",
                                                 "--port", machines_[2]->device()};
    Finished plain = run(plain_args);
    ASSERT_TRUE(plain.exited) << plain.err;
    EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
    // Each machine's block is headed by its port and its serial number when given.
    EXPECT_NE(plain.out.find("\n== " + machines_[0]->device() + " (SN-1) ==\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n== " + machines_[1]->device() + " (SN-2) ==\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n== " + machines_[2]->device() + " ==\n"), std::string::npos) << plain.out;
    const std::string& bad = machines_[1]->device();
    EXPECT_NE(plain.out.find(bad + ": SEV"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("FATAL ERROR"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(machines_[0]->device() + ": SEV       2500  100%"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("3 machines: 2 succeeded, 1 did not"), std::string::npos) << plain.out;
    // Plain lines only: every line of the display names its port.
    std::istringstream lines(plain.out.substr(0, plain.out.find("\n\n== ")));
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;

    Finished json = run(download_args({"--json"}));
    EXPECT_EQ(json.status, 1);
    nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["machines"][0]["outcome"], "success");
    EXPECT_EQ(report["machines"][1]["outcome"], "error");
    EXPECT_EQ(report["machines"][1]["units"][1]["status"], "FATAL ERROR");
    EXPECT_EQ(report["machines"][2]["outcome"], "success");
    for (size_t i : {0u, 2u}) {
        expect_received(*machines_[i], 0);
        expect_received(*machines_[i], 1);
    }
}

struct StopSignal {
    const char* name;
    int signal;
};

void PrintTo(const StopSignal& value, std::ostream* os)
{
    *os << value.name;
}

class FleetStop : public FleetTest, public ::testing::WithParamInterface<StopSignal> {};

// The stop reaches every worker as the signal the command received: each
// machine's report names it, and the command ends with its status.
TEST_P(FleetStop, StopsEveryMachineCleanlyWithTheSignalReceived)
{
    write_unit(0, unit_image(0, 4000));
    write_unit(2, unit_image(2, 800));
    sim::Options held = fast_options();
    held.not_ready[0] = 3.0;  // RAX holds each run after its first data frame
    start_machines(3, {held, held, held});

    CliProcess process(download_args({"--json"}), dir_.path(), env());
    ASSERT_TRUE(wait_for([&] {
        for (auto& m : machines_)
            if (m->image(0).data_frames < 1)
                return false;
        return true;
    }));
    process.signal(GetParam().signal);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 128 + GetParam().signal) << stopped.out << stopped.err;
    nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], GetParam().name);
    ASSERT_EQ(report["machines"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json& m = report["machines"][i];
        EXPECT_EQ(m["outcome"], "stopped") << m.dump();
        EXPECT_EQ(m["signal"], GetParam().name);
        EXPECT_EQ(m["statistics"].size(), 10u);
        EXPECT_EQ(machines_[i]->counters().disconnects, 1u) << machines_[i]->device();
        EXPECT_FALSE(machines_[i]->image(0).ended);
    }
    // Every port was released: the next command gets them all.
    Finished again = run(download_args({"--json", "tol"}));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, FleetStop,
                         ::testing::Values(StopSignal{"SIGINT", SIGINT}, StopSignal{"SIGTERM", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether `signal` waits, not yet taken, for process `pid`.
bool signal_pending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            if (mask & (1ULL << (signal - 1)))
                return true;
        }
    }
    return false;
}

pid_t worker_of(pid_t command, const std::string& device)
{
    for (pid_t child : children_of(command))
        if (cmdline_of(child).find(device + " ") != std::string::npos)
            return child;
    return 0;
}

// A worker silent for 30 seconds is asked to stop first, as a stop of the
// command would ask it: one that can still do so closes its link and
// releases its port; one that cannot is killed a few seconds later. Here
// two workers are frozen (SIGSTOP) in the middle of their runs; once the
// command's SIGTERM waits for them, one is let go on and the other is not.
TEST_F(FleetTest, ASilentWorkerIsAskedToStopBeforeItIsKilled)
{
    write_unit(0, unit_image(0, 3000));
    sim::Options held = fast_options();
    held.not_ready[0] = 2.0;
    start_machines(3, {fast_options(), held, held});

    CliProcess process(download_args({"--json"}), dir_.path(), env());
    ASSERT_TRUE(wait_for([&] { return machines_[1]->image(0).data_frames >= 1 && machines_[2]->image(0).data_frames >= 1; }));
    const pid_t answers = worker_of(process.pid(), machines_[1]->device());
    const pid_t frozen = worker_of(process.pid(), machines_[2]->device());
    ASSERT_GT(answers, 0);
    ASSERT_GT(frozen, 0);
    kill(answers, SIGSTOP);
    kill(frozen, SIGSTOP);
    // 30 seconds of silence; the ask is a SIGTERM that waits while they are frozen.
    bool asked = false;
    for (int i = 0; i < 450 && !asked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        asked = signal_pending(answers, SIGTERM);
    }
    ASSERT_TRUE(asked) << "no stop was asked of the silent worker";
    kill(answers, SIGCONT);
    EXPECT_TRUE(wait_for([&] { return signal_pending(frozen, SIGTERM); }));
    Finished result = process.wait();

    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 143) << result.out << result.err;  // the worker that stopped said so
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["machines"][0]["outcome"], "success");
    const nlohmann::json& stopped = report["machines"][1];
    EXPECT_EQ(stopped["outcome"], "stopped") << stopped.dump();
    EXPECT_EQ(stopped["signal"], "SIGTERM");
    EXPECT_EQ(machines_[1]->counters().disconnects, 1u) << "the worker that was asked did not close its link";
    const nlohmann::json& killed = report["machines"][2];
    EXPECT_EQ(killed["outcome"], "error");
    EXPECT_NE(killed["message"].get<std::string>().find(
                  "said nothing for 30 seconds, did not stop within 5 seconds when asked, and was killed"),
              std::string::npos)
        << killed.dump();
    EXPECT_NE(result.err.find(machines_[1]->device() + ": said nothing for 30 seconds: asked to stop"), std::string::npos)
        << result.err;
}

// Workers run in process groups of their own, in the background of the
// terminal: with `stty tostop` the first line one writes to it (here a
// warning about the port table) would stop it until the command gave up on
// it. They run to their end.
TEST_F(FleetTest, WorkersAreNotStoppedByWritingToAStoppingTerminal)
{
    write_unit(4, unit_image(4, 600));
    start_machines(2);
    // The machines by their COM names, which each worker looks up in the
    // port table and whose bad line it reports.
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM1=" + machines_[0]->device() + "\nCOM2=" + machines_[1]->device() +
                                       "\nCOM3.direction=sideways\n"));

    CliProcess process({"download", "--port", "COM1", "--port", "COM2"}, dir_.path(), env(), true, {}, true);
    Finished result = process.wait(60);

    ASSERT_TRUE(result.exited) << result.out;
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("2 machines: 2 succeeded, 0 did not"), std::string::npos) << result.out;
    // The command's own warning, and each worker's.
    size_t warnings = 0;
    for (size_t at = result.out.find("COM3.direction is no direction mode"); at != std::string::npos;
         at = result.out.find("COM3.direction is no direction mode", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 3u) << result.out;
    for (auto& m : machines_)
        expect_received(*m, 4);
}

TEST_F(FleetTest, AWorkerKilledIsThatMachinesFailureAlone)
{
    write_unit(0, unit_image(0, 3000));
    sim::Options held = fast_options();
    held.not_ready[0] = 2.0;
    start_machines(3, {fast_options(), held, fast_options()});

    CliProcess process(download_args({"--json"}), dir_.path(), env());
    ASSERT_TRUE(wait_for([&] { return machines_[1]->image(0).data_frames >= 1; }));
    const pid_t victim = worker_of(process.pid(), machines_[1]->device());
    ASSERT_GT(victim, 0);
    kill(victim, SIGKILL);
    Finished result = process.wait();

    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["machines"][0]["outcome"], "success");
    EXPECT_EQ(report["machines"][2]["outcome"], "success");
    const nlohmann::json& lost = report["machines"][1];
    EXPECT_EQ(lost["outcome"], "error");
    EXPECT_EQ(lost["status"], "Worker process failed");
    EXPECT_NE(lost["message"].get<std::string>().find("killed by signal 9 (SIGKILL)"),
              std::string::npos) << lost.dump();
    EXPECT_EQ(lost["device"], machines_[1]->device());
    EXPECT_EQ(lost["units"][0]["unit"], "RAX");
    EXPECT_EQ(lost["units"][0]["result"], "failed");
    expect_received(*machines_[0], 0);
    expect_received(*machines_[2], 0);
}

TEST_F(FleetTest, TheSameDeviceTwiceIsAUsageError)
{
    write_unit(0, unit_image(0, 300));
    start_machines(2);
    const std::string alias = dir_ / "alias";
    ASSERT_EQ(symlink(machines_[0]->device().c_str(), alias.c_str()), 0);
    for (const std::vector<std::string>& ports :
         {std::vector<std::string>{machines_[0]->device(), machines_[0]->device()},
          std::vector<std::string>{machines_[0]->device(), machines_[1]->device(), alias}}) {
        std::vector<std::string> args = {"download"};
        for (const std::string& port : ports)
            args.insert(args.end(), {"--port", port});
        Finished result = run(args);
        EXPECT_EQ(result.status, 64) << result.out << result.err;
        EXPECT_NE(result.err.find("name the same device"), std::string::npos) << result.err;
    }
    EXPECT_EQ(machines_[0]->counters().polls, 0u);
}

TEST_F(FleetTest, TraceGoesToOneFilePerPort)
{
    write_unit(4, unit_image(4, 600));
    start_machines(2);
    Finished result = run(download_args({"--trace", dir_ / "line.log"}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (auto& m : machines_) {
        std::string name = m->device().substr(5);  // "pts/3" -> "pts_3"
        name[name.find('/')] = '_';
        std::ifstream in(dir_ / ("line." + name + ".log"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind("# tervak-cli ", 0), 0u) << name;
        EXPECT_NE(text.find("END start"), std::string::npos) << name;
    }
    EXPECT_FALSE(file_exists(dir_ / "line.log"));
}

}  // namespace
}  // namespace clitest
