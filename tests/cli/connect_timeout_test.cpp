// --connect-timeout bounds the wait for the machine's first answer, and only
// that: a run that has connected goes on for as long as it takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "cli_fixture.h"

namespace clitest {
namespace {

TEST_F(CliTest, AMachineThatNeverAnswersEndsTheRunAfterTheConnectTimeout)
{
    write_unit(1, unit_image(1, 300));
    sim::Options options = fast_options();
    options.silent_seconds = 600;  // never switched on
    start_machine(options);

    Finished json = run({"download", "--port", device(), "--connect-timeout", "1.5", "--json"}, 60);
    Finished text = run({"download", "--port", device(), "--connect-timeout=1"}, 60);

    ASSERT_TRUE(json.exited) << json.err;
    EXPECT_EQ(json.status, 1) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["no_answer"], true);
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_EQ(report["status"], "No answer from the machine");
    const std::string message = report["message"];
    EXPECT_EQ(message.rfind("The machine did not answer within 1.5 seconds of opening " + device() + ".\n", 0),
              0u) << message;
    for (const char* check : {"switched on", "cable", "terminator"})
        EXPECT_NE(message.find(check), std::string::npos) << check;
    EXPECT_EQ(report["units"][0]["result"], "failed");
    // It waited: polls went out, each one unanswered until its own time-out.
    EXPECT_GE(report["statistics"]["poll_frames"].get<int>(), 2);
    EXPECT_EQ(report["statistics"]["ack_frames"], 0);

    ASSERT_TRUE(text.exited);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("The machine did not answer within 1 second of opening"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nNo answer from the machine\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Download terminated by an error."), std::string::npos);
    EXPECT_EQ(machine().counters().disconnects, 0u) << "a link that never connected sends none";
    EXPECT_TRUE(machine().image(1).bytes.empty());
}

// The machine answers late, yet within the bound; the download then takes
// longer than the bound: both are fine.
TEST_F(CliTest, TheConnectTimeoutEndsWithTheFirstAnswer)
{
    write_unit(0, unit_image(0, 2000));
    sim::Options options = fast_options();
    options.silent_seconds = 0.6;
    options.program_seconds = 2.5;  // the unit's verdict comes long after the bound
    start_machine(options);

    Finished result = run({"download", "--port", device(), "--connect-timeout", "2", "--json"}, 60);

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["no_answer"], false);
    EXPECT_GT(report["units"][0]["seconds"].get<double>(), 2.0);
    expect_image_received(0);
}

}  // namespace
}  // namespace clitest
