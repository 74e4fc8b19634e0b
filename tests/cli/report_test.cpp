// --json: one object whose statistics agree with what the machine counted;
// --trace: one line per frame, in the order and with the frames the machine saw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli_fixture.h"

namespace clitest {
namespace {

TEST_F(CliTest, JsonStatisticsEqualWhatTheMachineCounted)
{
    write_unit(0, unit_image(0, 2500));
    write_unit(4, unit_image(4, 1700));
    sim::Options options = fast_options();
    options.faults[3] = sim::Fault::Nak;   // both during the EEPROM erase,
    options.faults[5] = sim::Fault::Drop;  // far from any change of station
    start_machine(options);

    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--json"});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);  // nothing else on stdout
    EXPECT_EQ(report["version"], TERVAK_VERSION);
    sim::Counters seen = machine().counters();
    const nlohmann::json& stats = report["statistics"];
    ASSERT_EQ(stats.size(), 10u);
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_EQ(report["device"], device());
    // The answer to the exchange still outstanding when a step detaches its
    // station is not looked at if nobody attached that station again: once
    // when ZUN follows RAX, once at the close. The erase and RAX share station 0.
    EXPECT_EQ(stats["ack_frames"].get<uint64_t>() + 2, seen.acks);
    EXPECT_EQ(stats["nak_frames"].get<uint64_t>(), seen.naks);
    EXPECT_EQ(stats["nak_frames"], 1);
    EXPECT_EQ(stats["frame_timeout_errors"], 1);
    EXPECT_EQ(stats["retransmissions"].get<uint64_t>(), seen.faults_injected);
    // Every frame the machine received, bar the disconnect, was one the
    // link counted as a poll, a first transmission or a retransmission.
    EXPECT_EQ(stats["poll_frames"].get<uint64_t>() + stats["data_frames"].get<uint64_t>() +
                  stats["retransmissions"].get<uint64_t>(),
              seen.frames - seen.disconnects);
    for (const char* zero : {"line_status_errors", "char_timeout_errors", "frame_length_errors",
                             "frame_checksum_errors"})
        EXPECT_EQ(stats[zero], 0) << zero;

    EXPECT_EQ(report["eeprom"]["result"], "succeeded");
    EXPECT_EQ(report["eeprom"]["status"], "Erasing EEPROM OK");
    ASSERT_EQ(report["units"].size(), 2u);
    const int stations[] = {0, 4};
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json& unit = report["units"][static_cast<size_t>(i)];
        int station = stations[i];
        EXPECT_EQ(unit["unit"], UNIT_NAMES[station]);
        EXPECT_EQ(unit["station"], station);
        EXPECT_EQ(unit["result"], "succeeded");
        EXPECT_EQ(unit["status"], "SUCCESSFULLY DONE");
        EXPECT_EQ(unit["bytes"].get<size_t>(), images_[station].size());
        EXPECT_EQ(unit["percent"], 100);
        EXPECT_GT(unit["seconds"].get<double>(), 0.0);
        expect_image_received(station);
    }
}

TEST_F(CliTest, JsonReportsAFailedUnitAndTheSkippedOnes)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(1, unit_image(1, 300));
    sim::Options options = fast_options();
    options.fatal_after[0] = 1;  // RAX fails after its first data frame
    start_machine(options);

    Finished result = run({"download", "--port", device(), "--json"});

    EXPECT_EQ(result.status, 1) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["status"], "Terminated by an error.");
    EXPECT_EQ(report["units"][0]["result"], "failed");
    // Closing gave the failed station up; its own fatal report stays.
    EXPECT_EQ(report["units"][0]["status_code"], 4);
    EXPECT_EQ(report["units"][0]["status"], "FATAL ERROR");
    EXPECT_EQ(report["units"][1]["result"], "not started");
    EXPECT_EQ(report["eeprom"], nullptr);
}

TEST_F(CliTest, EraseWithStationZeroInAFatalStateFailsAndDownloadsNothing)
{
    write_unit(0, unit_image(0, 800));
    write_unit(2, unit_image(2, 400));
    sim::Options options = fast_options();
    options.fatal_after[0] = 0;  // station 0 reports a fatal error from its first answer
    start_machine(options);

    // The bound only catches an erase that would wait for ever.
    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--json"}, 30);

    ASSERT_TRUE(result.exited) << "the erase must end on station 0's fatal error";
    EXPECT_EQ(result.status, 1) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["eeprom"]["result"], "failed");
    EXPECT_EQ(report["eeprom"]["status"], "FATAL ERROR");
    EXPECT_EQ(report["eeprom"]["status_code"], 4);
    for (const nlohmann::json& unit : report["units"])
        EXPECT_EQ(unit["result"], "not started") << unit["unit"];
    EXPECT_EQ(machine().counters().data, 0u) << "nothing downloaded after the failed erase";
    EXPECT_EQ(machine().counters().erases, 0u) << "station 0 never took the erase frame";
    ASSERT_TRUE(wait_disconnects(1));
}

// The fields of one trace line.
struct TraceLine {
    double seconds = -1;
    std::string direction;
    std::string station;
    std::string what;
    int length = -1;
};

TraceLine parse_line(const std::string& line)
{
    TraceLine t;
    std::istringstream in(line);
    in >> t.seconds >> t.direction >> t.station >> t.what;
    size_t len = line.rfind(" len ");
    if (len != std::string::npos)
        t.length = std::stoi(line.substr(len + 5));
    return t;
}

std::string command_word(uint8_t command)
{
    switch (command) {
    case 'P': return "POLL";
    case 'D': return "DATA";
    case 'E': return "END";
    case 'C': return "ERASE";
    case 'X': return "DISCONNECT";
    default: return "?";
    }
}

TEST_F(CliTest, TraceLinesMatchTheFramesTheMachineSaw)
{
    write_unit(2, unit_image(2, 2200));
    sim::Options options = fast_options();
    options.faults[12] = sim::Fault::Corrupt;
    start_machine(options);
    const std::string trace = dir_ / "line.trace";

    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--trace", "line.trace"});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    ASSERT_TRUE(wait_disconnects(1));
    std::vector<sim::SeenFrame> seen = machine().seen();
    std::istringstream lines(tvtest::read_file(trace));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, std::string("# tervak-cli ") + TERVAK_VERSION) << "the first line names the program";
    size_t sent = 0, received = 0, checksum_errors = 0;
    double last_time = 0;
    std::string exchange_station;
    while (std::getline(lines, line)) {
        TraceLine t = parse_line(line);
        ASSERT_GE(t.seconds, last_time) << line;
        last_time = t.seconds;
        if (t.direction == "TX") {
            ASSERT_LT(sent, seen.size()) << line;
            const sim::SeenFrame& frame = seen[sent++];
            EXPECT_EQ(t.station, frame.station == 255 ? "ALL" : std::to_string(frame.station)) << line;
            EXPECT_EQ(t.what, command_word(frame.command)) << line;
            EXPECT_EQ(t.length, frame.length) << line;
            exchange_station = t.station;
        } else {
            ASSERT_EQ(t.direction, "RX") << line;
            ++received;
            checksum_errors += t.what == "CHECKSUM";
            EXPECT_TRUE(t.what == "ACK" || t.what == "NAK" || t.what == "CHECKSUM") << line;
            EXPECT_EQ(t.station, exchange_station) << "an answer belongs to the last frame sent";
        }
    }
    EXPECT_EQ(sent, seen.size());
    EXPECT_EQ(received + 1, sent) << "every frame but the disconnect has its answer";
    EXPECT_EQ(checksum_errors, 1u);
    EXPECT_EQ(command_word(seen.back().command), "DISCONNECT");
}

}  // namespace
}  // namespace clitest
