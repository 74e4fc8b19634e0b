// SIGINT, SIGTERM and SIGHUP during a run stop it like the dialog's Exit:
// the step ends, the link closes with its disconnect frame, the port is
// released, the report says the run was stopped and the exit status is
// 128 + the signal. The same signal again within a second changes nothing;
// one that comes later ends the program at once, still with its report and
// the first signal's status and name. The tests send the signals at times
// they choose, never as fast as they can.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cli_fixture.h"

namespace clitest {
namespace {

// Waits (bounded) for a condition on the machine.
template <typename Condition>
bool wait_for(Condition condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

const char* const CHECKLIST = "Please verify that:";

TEST_F(CliTest, CtrlCInMidDownloadDisconnectsAndReleasesThePort)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(1, unit_image(1, 500));
    sim::Options options = fast_options();
    options.not_ready[0] = 2.0;  // RAX holds the run after its first data frame
    start_machine(options);

    CliProcess process({"download", "--port", device()}, dir_.path(), env());
    ASSERT_TRUE(wait_for([&] { return machine().image(0).data_frames >= 1; }));
    process.signal(SIGINT);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited);
    EXPECT_EQ(stopped.status, 130) << stopped.out << stopped.err;
    // The verdict says it was stopped and where, without the checklist of an error.
    EXPECT_NE(stopped.out.find("\nDownload stopped by Ctrl-C (SIGINT) while RAX was erasing its flash.\n"
                               "RAX did not report SUCCESSFULLY DONE: download it again before the machine is used.\n"),
              std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("\nStopped by Ctrl-C (SIGINT)\n"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("Download terminated by an error."), std::string::npos);
    EXPECT_EQ(stopped.out.find(CHECKLIST), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.err.find("stopping"), std::string::npos) << stopped.err;
    ASSERT_TRUE(wait_disconnects(1));
    EXPECT_FALSE(machine().image(0).ended);
    EXPECT_TRUE(machine().image(1).bytes.empty());

    // The port was released: a second run on it completes.
    Finished again = run({"download", "--port", device()});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    expect_image_received(0);
    expect_image_received(1);
    EXPECT_EQ(machine().counters().disconnects, 2u);
}

TEST_F(CliTest, CtrlCWhileWaitingForTheMachineSendsNoDisconnect)
{
    write_unit(0, unit_image(0, 200));
    sim::Options options = fast_options();
    options.silent_seconds = 600;  // the machine is never switched on
    start_machine(options);

    CliProcess process({"download", "--port", device()}, dir_.path(), env());
    // The third poll goes out only after the display has shown the link
    // waiting: the first is sent before the first turn of the loop.
    ASSERT_TRUE(wait_for([&] { return machine().counters().polls >= 3; }));
    process.signal(SIGINT);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited);
    EXPECT_EQ(stopped.status, 130) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("Link: Waiting for connection - Now turn ON the processor"),
              std::string::npos) << stopped.out;
    // As the README's troubleshooting entry for a silent machine says.
    EXPECT_NE(stopped.out.find("\nDownload stopped by Ctrl-C (SIGINT) while waiting for the machine to answer.\n"
                               "Nothing was sent to the units; the port was closed.\n"),
              std::string::npos) << stopped.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(machine().counters().disconnects, 0u);
}

// A stop while a unit writes its flash: the step did not end, and the
// verdict says which unit was programming.
TEST_F(CliTest, AStopWhileAUnitIsProgrammingSaysSo)
{
    write_unit(0, unit_image(0, 1500));
    sim::Options options = fast_options();
    options.program_seconds = 30;  // after its end frame RAX programs, long enough for the stop
    start_machine(options);

    CliProcess process({"download", "--port", device(), "--json"}, dir_.path(), env());
    ASSERT_TRUE(wait_for([&] { return machine().image(0).ended; }));
    process.signal(SIGINT);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["cause"]["kind"], "stopped");
    EXPECT_EQ(report["cause"]["text"], "Stopped by Ctrl-C (SIGINT) while RAX was programming");
    EXPECT_EQ(report["cause"]["unit"], "RAX");
    EXPECT_EQ(report["cause"]["status_code"], 2);
    const std::string message = report["message"];
    EXPECT_EQ(message.rfind("Download stopped by Ctrl-C (SIGINT) while RAX was programming.\n"
                            "RAX did not report SUCCESSFULLY DONE",
                            0),
              0u)
        << message;
    EXPECT_EQ(message.find("step ended"), std::string::npos) << message;
    EXPECT_EQ(report["units"][0]["result"], "stopped");
}

struct StopSignal {
    const char* name;
    int signal;
};

inline void PrintTo(const StopSignal& value, std::ostream* os)
{
    *os << value.name;
}

class StopSignalTest : public CliTest, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(StopSignalTest, StopsTheRunAndPrintsTheWholeJsonObject)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(2, unit_image(2, 500));
    sim::Options options = fast_options();
    options.not_ready[0] = 2.0;
    start_machine(options);

    CliProcess process({"download", "--port", device(), "--erase-eeprom", "--json"}, dir_.path(),
                       env());
    ASSERT_TRUE(wait_for([&] { return machine().image(0).data_frames >= 1; }));
    process.signal(GetParam().signal);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 128 + GetParam().signal) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);  // nothing else on stdout
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], GetParam().name);
    EXPECT_EQ(report["stopped_at_once"], false);
    EXPECT_EQ(report["message"].get<std::string>().find(CHECKLIST), std::string::npos);
    EXPECT_EQ(report["eeprom"]["result"], "succeeded");
    EXPECT_EQ(report["units"][0]["result"], "stopped");
    EXPECT_GT(report["units"][0]["bytes"].get<int>(), 0);
    EXPECT_EQ(report["units"][1]["result"], "not started");
    EXPECT_EQ(report["statistics"].size(), 10u);
    ASSERT_TRUE(wait_disconnects(1));
    EXPECT_FALSE(machine().image(0).ended);
    EXPECT_TRUE(machine().image(2).bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(StopSignal{"SIGINT", SIGINT},
                                           StopSignal{"SIGTERM", SIGTERM},
                                           StopSignal{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run whose stop cannot finish: its trace goes into a pipe that nobody
// reads, and writing it out once the link is closed blocks. The test times
// the stop signals itself and then lets the trace out.
class BlockedStop : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        write_unit(0, unit_image(0, 3000));
        sim::Options options = fast_options();
        options.erase_seconds = 600;  // the run polls the erasing machine until it is stopped
        start_machine(options);
        fifo_ = dir_ / "trace.fifo";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
        ASSERT_GT(fcntl(reader_, F_SETPIPE_SZ, 4096), 0);
    }

    void TearDown() override
    {
        if (reader_ >= 0)
            close(reader_);
        CliTest::TearDown();
    }

    // Starts the run and waits until its trace holds more than the pipe
    // takes: some 200 exchanges with the erasing machine.
    std::unique_ptr<CliProcess> start_stuck()
    {
        auto process = std::make_unique<CliProcess>(
            std::vector<std::string>{"download", "--port", device(), "--erase-eeprom", "--trace", fifo_, "--json"},
            dir_.path(), env());
        EXPECT_TRUE(wait_for([&] { return machine().counters().polls >= 200; }));
        return process;
    }

    // Sends `first`, waits until the program has taken it, sends `second`
    // `after` seconds later, and waits until that one has been taken too (it
    // is no longer pending) and a little more.
    void two_signals(CliProcess& process, int first, int second, double after)
    {
        process.signal(first);
        ASSERT_TRUE(wait_for([&] { return process.err_so_far().find("stopping") != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        process.signal(second);
        ASSERT_TRUE(wait_for([&] { return !signal_pending(process.pid(), second); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Reads the trace out to its end, so that the program can finish.
    void let_the_trace_out()
    {
        char bytes[65536];
        for (int i = 0; i < 20000; ++i) {
            const ssize_t n = read(reader_, bytes, sizeof bytes);
            if (n == 0)
                return;
            if (n < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static bool signal_pending(pid_t pid, int sig)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
                if (mask & (1ULL << (sig - 1)))
                    return true;
            }
        }
        return false;
    }

    std::string fifo_;
    int reader_ = -1;
};

// `timeout` and a terminal deliver one stop to the process and to its group:
// a second delivery half a second after the first is the same stop.
TEST_F(BlockedStop, TheSameSignalHalfASecondLaterIsTheSameStop)
{
    auto process = start_stuck();
    two_signals(*process, SIGTERM, SIGTERM, 0.5);
    ASSERT_FALSE(HasFatalFailure());
    let_the_trace_out();
    Finished stopped = process->wait(60);

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 143) << stopped.err;
    EXPECT_EQ(stopped.err.find("stopped at once"), std::string::npos) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["signal"], "SIGTERM");
    EXPECT_EQ(report["stopped_at_once"], false);
    EXPECT_EQ(report["eeprom"]["result"], "stopped");
    EXPECT_EQ(machine().counters().disconnects, 1u);
}

// A program that cannot finish its stop ends at once on a stop signal a
// second or more after the first, still prints its report as it stood, and
// says which stop it was: the first.
TEST_F(BlockedStop, AStopSignalASecondAndAHalfLaterEndsAtOnceNamingTheFirst)
{
    auto process = start_stuck();
    two_signals(*process, SIGINT, SIGTERM, 1.5);
    ASSERT_FALSE(HasFatalFailure());
    Finished stopped = process->wait(20);

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("stopped at once"), std::string::npos) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], "SIGINT");
    EXPECT_EQ(report["stopped_at_once"], true);
    EXPECT_NE(report["message"].get<std::string>().find("The link was not closed"), std::string::npos);
    EXPECT_EQ(report["units"][0]["unit"], "RAX");
    EXPECT_EQ(report["statistics"].size(), 10u);
    EXPECT_GT(report["statistics"]["poll_frames"].get<int>(), 200) << report["statistics"].dump();
}

}  // namespace
}  // namespace clitest
