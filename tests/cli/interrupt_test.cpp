// Ctrl-C during a run stops it like the dialog's Exit: the step ends as
// failed, the link closes with its disconnect frame, the port is released.
#include <gtest/gtest.h>
#include <signal.h>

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
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("Download terminated by an error."), std::string::npos);
    EXPECT_NE(stopped.out.find("(stopped by Ctrl-C)"), std::string::npos);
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
    ASSERT_TRUE(wait_for([&] { return machine().counters().polls >= 1; }));
    process.signal(SIGINT);
    Finished stopped = process.wait();

    ASSERT_TRUE(stopped.exited);
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("Link: Waiting for connection - Now turn ON the processor"),
              std::string::npos) << stopped.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(machine().counters().disconnects, 0u);
}

}  // namespace
}  // namespace clitest
