// SIGINT, SIGTERM and SIGHUP during a run stop it like the dialog's Exit:
// the step ends, the link closes with its disconnect frame, the port is
// released, the report says the run was stopped and the exit status is
// 128 + the signal. The same signal again within a second changes nothing;
// one that comes later ends the program at once, still with its report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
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

// `timeout` and a terminal deliver one stop to the process and to its group:
// the second delivery, moments after the first, is the same stop.
TEST_F(CliTest, TheSameSignalAgainWithinASecondIsTheSameStop)
{
    write_unit(0, unit_image(0, 200));
    sim::Options options = fast_options();
    options.silent_seconds = 600;  // closing waits for the outstanding poll's time-out
    start_machine(options);

    CliProcess process({"download", "--port", device(), "--json"}, dir_.path(), env());
    ASSERT_TRUE(wait_for([&] { return machine().counters().polls >= 1; }));
    process.signal(SIGTERM);
    ASSERT_TRUE(wait_for([&] { return process.err_so_far().find("stopping") != std::string::npos; }));
    process.signal(SIGTERM);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 143) << stopped.err;
    EXPECT_EQ(stopped.err.find("stopped at once"), std::string::npos) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["signal"], "SIGTERM");
    EXPECT_EQ(report["units"][0]["result"], "stopped");
}

// A program that cannot finish its stop (here: its trace goes into a pipe
// that nobody reads) ends at once on a stop signal a second or more after
// the first, and still prints its report as it stood.
TEST_F(CliTest, AStopSignalASecondLaterEndsAtOnceWithTheJsonObject)
{
    write_unit(0, unit_image(0, 60000));
    start_machine();
    const std::string fifo = dir_ / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);

    CliProcess process({"download", "--port", device(), "--trace", fifo, "--json"}, dir_.path(),
                       env());
    // The run ends; writing out its trace then blocks on the full pipe.
    ASSERT_TRUE(wait_disconnects(1));
    process.signal(SIGTERM);
    ASSERT_TRUE(wait_for([&] { return process.err_so_far().find("stopping") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    process.signal(SIGTERM);
    Finished stopped = process.wait(20);
    close(reader);

    ASSERT_TRUE(stopped.exited) << stopped.err;
    EXPECT_EQ(stopped.status, 143) << stopped.err;
    EXPECT_NE(stopped.err.find("stopped at once"), std::string::npos) << stopped.err;
    const nlohmann::json report = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], "SIGTERM");
    EXPECT_EQ(report["stopped_at_once"], true);
    EXPECT_NE(report["message"].get<std::string>().find("The link was not closed"), std::string::npos);
    EXPECT_EQ(report["units"][0]["unit"], "RAX");
    EXPECT_EQ(report["units"][0]["result"], "succeeded");
    EXPECT_EQ(report["statistics"].size(), 10u);
    EXPECT_GT(report["statistics"]["data_frames"].get<int>(), 0);
}

}  // namespace
}  // namespace clitest
