// The verdict leads with its cause, in the text and in --json, for each way
// a download ends; every report is valid against docs/tervak-cli.schema.json.
// The bytes a station confirmed, the history's causes and the times to the
// millisecond.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "schema_support.h"

namespace clitest {
namespace {

// SHA-256 by a tool that is not ours.
std::string record_sha256(const std::string& path)
{
    const Finished sum = run_program("/usr/bin/sha256sum", {path}, "/", {});
    // sha256sum prints the digest first, as 64 hexadecimal digits for 256 bits; the file name
    // behind it is cut off.
    return sum.out.substr(0, 64);
}

// One row of the table below. A null kind means that the run has no cause, and then text and code
// are not compared.
struct CauseCase {
    const char* name;
    std::function<void(sim::Options&)> machine;  // how the simulated machine misbehaves
    std::vector<std::string> args;                // after "download --port DEVICE"
    int status;
    const char* outcome;
    const char* kind;       // nullptr: no cause
    std::string text;       // the cause's text begins with this
    int code;               // the cause's status code, -1: null
    bool counted;           // statistics present (the port was opened)
};

// The simulator's settings are keyed by station number; 0 is RAX and 1 is SEV, as the expected
// texts show. The word <missing> stands for a path that is known only once the test has its
// folder, so the test replaces it in the arguments and in the expected text.
std::vector<CauseCase> cause_cases()
{
    // Exit status 1 goes with a failed download or a bad file, 2 with a port that could not be
    // opened. The silent machine stays quiet for 600 seconds against a timeout of 0.5, and its
    // text stops before the device name, which is not known here.
    return {
        {"success", [](sim::Options&) {}, {"--erase-eeprom"}, 0, "success", nullptr, "", -1, true},
        {"unit fatal", [](sim::Options& o) { o.fatal_after[1] = 1; }, {}, 1, "error", "unit",
         "SEV reported a fatal error (status 4, FATAL ERROR)", 4, true},
        {"erase fatal", [](sim::Options& o) { o.fatal_after[0] = 0; }, {"--erase-eeprom"}, 1, "error", "unit",
         "RAX reported a fatal error during the EEPROM erase (status 4, FATAL ERROR)", 4, true},
        {"unit not connected", [](sim::Options& o) { o.absent.insert(1); }, {}, 1, "error", "no answer",
         "SEV did not answer (status 5, NOT CONNECTED)", 5, true},
        {"machine silent", [](sim::Options& o) { o.silent_seconds = 600; }, {"--connect-timeout", "0.5"}, 1,
         "error", "no answer", "The machine did not answer within 0.5 seconds of opening ", -1, true},
        {"port missing", [](sim::Options&) {}, {"--port", "<missing>"}, 2, "port error", "port",
         "<missing>: no such device", -1, false},
        {"file error", [](sim::Options&) {}, {"TOL"}, 1, "file error", "file",
         "TOL.HEX line 2: Error in Intel Hex-file. Invalid record type", -1, false},
    };
}

// Runs each row twice, for the text and for the JSON, and holds both against the same
// expectations, so that the two outputs cannot drift apart.
TEST_F(CliTest, EachVerdictLeadsWithItsCauseAndEveryReportFitsTheSchema)
{
    // SEV's 1500 bytes need two data frames of at most 1024 bytes, so a fatal error after its
    // first frame comes while data is still left to send.
    write_unit(0, unit_image(0, 2100));
    write_unit(1, unit_image(1, 1500));
    // The second line holds a record of type 4, which the reader refuses; the file error row
    // expects that line number.
    ASSERT_TRUE(tvtest::write_file(dir_ / "TOL.HEX", tvtest::hex_segment(0x8000) + "\n" +
                                                        tvtest::hex_record(4, 0, {0x00, 0x08}) + "\n" +
                                                        tvtest::hex_eof() + "\n"));
    for (const CauseCase& c : cause_cases()) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that one row's misbehaviour does not carry over into the
        // next.
        sim::Options options = fast_options();
        c.machine(options);
        std::vector<std::string> rest = c.args;
        for (std::string& word : rest)
            if (word == "<missing>")
                word = dir_ / "no-such-port";
        // The row that names TOL keeps its own list of units; the others download RAX and SEV.
        if (std::find(rest.begin(), rest.end(), "TOL") == rest.end())
            rest.insert(rest.end(), {"RAX", "SEV"});
        // The same run as text and as JSON, each against a fresh machine.
        auto download = [&](bool json) {
            start_machine(options);
            std::vector<std::string> args = {"download"};
            // The device name exists only after the machine has started, so it is added here. A
            // row with its own port must not get a second one, because two --port options make a
            // download to several ports.
            if (std::find(rest.begin(), rest.end(), "--port") == rest.end())
                args.insert(args.end(), {"--port", device()});
            args.insert(args.end(), rest.begin(), rest.end());
            if (json)
                args.push_back("--json");
            Finished done = run(args);
            machine_.reset();
            return done;
        };
        const Finished text = download(false);
        const Finished json = download(true);

        EXPECT_EQ(text.status, c.status) << text.out << text.err;
        EXPECT_EQ(json.status, c.status) << json.out << json.err;
        // The last argument turns exceptions off: output that is not JSON gives a discarded value,
        // and the assertion below then shows the output itself.
        const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << json.out;
        EXPECT_EQ(report["outcome"], c.outcome);
        EXPECT_EQ(schema_errors(dir_, "download", json.out), "");
        // Statistics are null in the JSON, and their table is missing from the text, exactly for
        // the rows whose port was never opened.
        EXPECT_EQ(report["statistics"].is_null(), !c.counted);
        EXPECT_EQ(text.out.find("Poll frames transmitted") != std::string::npos, c.counted) << text.out;
        // The success row has no cause text or code to compare, so it ends here.
        if (c.kind == nullptr) {
            EXPECT_TRUE(report["cause"].is_null()) << report["cause"];
            continue;
        }
        std::string expected = c.text;
        // Nine is the length of the placeholder; the path takes its place and the reason after it
        // stays.
        if (expected.rfind("<missing>", 0) == 0)
            expected.replace(0, 9, dir_ / "no-such-port");
        const nlohmann::json& cause = report["cause"];
        ASSERT_TRUE(cause.is_object()) << report;
        EXPECT_EQ(cause["kind"], c.kind);
        const std::string cause_text = cause["text"].get<std::string>();
        // A search from the back that starts at position 0 can match only there, so this tests a
        // prefix. The cause may go on, as with the device name after "of opening".
        EXPECT_EQ(cause_text.rfind(expected, 0), 0u) << cause_text;
        // Without a station status the report must say null; -1 is the table's own mark and must
        // not appear as a number.
        if (c.code < 0)
            EXPECT_TRUE(cause["status_code"].is_null()) << cause;
        else
            EXPECT_EQ(cause["status_code"], c.code);
        // The verdict, in the JSON and in the text, begins with the cause.
        EXPECT_EQ(report["message"].get<std::string>().rfind(cause_text + "\n", 0), 0u) << report["message"];
        // The newline in front makes the cause begin a line. The table's prefix is searched, not
        // the JSON run's full text, since the text run had a machine of its own whose device name
        // may differ.
        EXPECT_NE(text.out.find("\n" + expected), std::string::npos) << text.out;
    }
    // The size is tested first, because an empty history would have no line to hold against the
    // schema.
    EXPECT_TRUE(tvtest::read_file(dir_ / "state/tervak/history.jsonl").size() > 0);
    EXPECT_EQ(schema_errors(dir_, "history_line", tvtest::read_file(dir_ / "state/tervak/history.jsonl"), true),
              "");
}

// The port's reason leads the verdict, its checklist follows, and there is
// no table of ten statistics that nothing could have counted.
TEST_F(CliTest, APortThatCannotBeOpenedGivesItsReasonAndChecklistWithoutStatistics)
{
    // With a good unit file in the folder, the port is what stops the run.
    write_unit(0, unit_image(0, 100));
    const std::string missing = dir_ / "no-such-tty";
    Finished result = run({"download", "--port", missing});
    EXPECT_EQ(result.status, 2);
    // The two newlines in front also pin the blank line before the reason.
    const std::string verdict = "\n\n" + missing + ": no such device\n"
                                "The selected COM port could not be used.\n"
                                "Please verify that:\n"
                                "1. The COM port is installed and working correctly.\n"
                                "2. Not already used by another application.\n\n"
                                "Unable to open COM port\n";
    // Guards the subtraction below: with shorter output the unsigned difference would wrap and
    // substr would throw. Comparing the end of the output also shows that nothing follows the
    // verdict.
    ASSERT_GT(result.out.size(), verdict.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - verdict.size()), verdict) << result.out;
    EXPECT_EQ(result.out.find("Poll frames transmitted"), std::string::npos) << result.out;
    // With -q the verdict line alone.
    Finished quiet = run({"download", "-q", "--port", missing});
    // Quiet changes the output, not the exit status. The whole output is compared, so the
    // checklist must be gone too.
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "port error: " + missing + ": no such device\n");
    EXPECT_EQ(quiet.err, "");
}

// -q: the verdict line alone, for one port and for several; -v: what the
// display does not show, on standard error.
TEST_F(CliTest, QuietPrintsTheVerdictLineAloneAndVerboseWhatTheDisplayDoesNot)
{
    write_unit(0, unit_image(0, 1800));
    start_machine();
    // A second machine with its own device, for the run with two --port options.
    sim::Machine second(fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;

    const Finished quiet = run({"download", "--port", device(), "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "success: The selected software is now successfully installed!\n");
    EXPECT_EQ(quiet.err, "");
    // With several ports each verdict line starts with its device, in the order of the options.
    // The long form --quiet is used here and -q above, so both spellings are covered.
    const Finished both = run({"download", "--port", device(), "--port", second.device(), "--quiet"});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, device() + ": success: The selected software is now successfully installed!\n" +
                            second.device() + ": success: The selected software is now successfully installed!\n");

    const Finished verbose = run({"download", "--port", device(), "-v"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // Computed from the file on disk by the outside program, so the digest in the output is not
    // compared with the program's own arithmetic.
    const std::string sha = record_sha256(dir_ / "RAX.HEX");
    EXPECT_NE(verbose.err.find("tervak-cli: RAX: RAX.HEX, "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("SHA-256 " + sha + ", 1800 data bytes in "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("start address 8000:0100"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("RS485 direction in force: none"), std::string::npos) << verbose.err;
    // The run was completed, so both numbers agree; a test further down has a station that fails
    // and makes them differ.
    EXPECT_NE(verbose.err.find("RAX: 1800 data bytes queued, 1800 confirmed by the station"), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("the run was added to the history " + (dir_ / "state/tervak/history.jsonl")),
              std::string::npos)
        << verbose.err;
    // The display itself is as without -v.
    EXPECT_NE(verbose.out.find("RAX       1800  100%"), std::string::npos) << verbose.out;
}

// The port goes away in the middle (a USB adapter pulled out): the port is
// the cause, with the system's reason, and the COM port's checklist follows.
TEST_F(CliTest, APortThatFailsDuringTheRunIsTheCause)
{
    // 3000 bytes take three data frames, so data is still to be sent when the port goes away after
    // the first.
    write_unit(0, unit_image(0, 3000));
    sim::Options options = fast_options();
    options.not_ready[0] = 30;  // RAX holds the run after its first data frame
    start_machine(options);

    // Started beside the test instead of through run(), which hands back a finished process: the
    // port has to fail while the download is going on.
    CliProcess process({"download", "--port", device(), "--json"}, dir_.path(), env());
    // Polls up to 1000 times at 10 ms, about ten seconds. The loop also ends when time runs out,
    // so the assertion after it checks that the frame really came.
    for (int i = 0; i < 1000 && machine().image(0).data_frames < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(machine().image(0).data_frames, 1u);
    machine().hangup();
    Finished result = process.wait();

    // A port lost during the run ends with status 1, while one that cannot be opened gives 2.
    EXPECT_EQ(result.status, 1) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["cause"]["kind"], "port") << report["cause"];
    const std::string text = report["cause"]["text"];
    EXPECT_NE(text.find(device()), std::string::npos) << text;
    // Position 0 makes the reason the very start of the message, with the checklist's first line
    // directly below it.
    EXPECT_EQ(report["message"].get<std::string>().find(text + "\nThe selected COM port could not be used."), 0u)
        << report["message"];
    EXPECT_EQ(schema_errors(dir_, "download", result.out), "");
}

// With tervak-sim's --fatal 0:2 the station takes two data frames and then
// reports a fatal error: the display counts what was queued, the report and
// the history also what the station confirmed.
TEST_F(CliTest, BytesConfirmedByTheStationStandBesideTheBytesQueued)
{
    // 6000 bytes would take six data frames, so much is left when the station stops after two.
    write_unit(0, tvtest::make_image(3, {{0x80000, 6000}}));
    sim::Options options = fast_options();
    options.fatal_after[0] = 2;
    start_machine(options);

    Finished result = run({"download", "--port", device(), "--json", "--trace", dir_ / "line.log"});

    EXPECT_EQ(result.status, 1) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    const nlohmann::json& rax = report["units"][0];
    EXPECT_EQ(machine().image(0).data_frames, 2u);
    // Two full data frames of 1024 bytes each.
    EXPECT_EQ(rax["bytes_confirmed"], 2048);
    // The test does not fix how far the program queues ahead, so it asks for more than the
    // confirmed bytes and not for an exact number.
    EXPECT_GT(rax["bytes"].get<int>(), 2048) << "queued ahead of the station";
    std::ifstream history(dir_ / "state/tervak/history.jsonl");
    // The folder has seen one run, so the first line of the history belongs to it.
    std::string line;
    std::getline(history, line);
    const nlohmann::json run = nlohmann::json::parse(line);
    EXPECT_EQ(run["units"][0]["bytes_confirmed"], 2048);
    // The history must repeat the report's own count, whatever that was in this run.
    EXPECT_EQ(run["units"][0]["bytes"], rax["bytes"]);
    EXPECT_EQ(run["units"][0]["status_code"], 4);
    EXPECT_EQ(run["units"][0]["cause"], "RAX reported a fatal error (status 4, FATAL ERROR)");
    EXPECT_EQ(run["cause"], "RAX reported a fatal error (status 4, FATAL ERROR)");
    // A simulated machine behind --port counts as an ordinary one; the mark comes with --simulate,
    // as the next test shows.
    EXPECT_EQ(run["simulated"], false);
}

// Uses --simulate, so the test starts no machine and names no port.
TEST_F(CliTest, TheHistoryMarksSimulatedRuns)
{
    write_unit(3, unit_image(3, 300));
    Finished result = run({"download", "--simulate", "VIK"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // One run leaves one line, so the whole file can be parsed as a single JSON value.
    const nlohmann::json run = nlohmann::json::parse(tvtest::read_file(dir_ / "state/tervak/history.jsonl"));
    EXPECT_EQ(run["simulated"], true);
    EXPECT_TRUE(run["cause"].is_null());
    EXPECT_TRUE(run["units"][0]["cause"].is_null());
    EXPECT_EQ(run["units"][0]["bytes_confirmed"], 300);
    // The local JSON value named run hides the fixture's method, hence this->.
    Finished listed = this->run({"history"});
    EXPECT_NE(listed.out.find("(simulated machine)"), std::string::npos) << listed.out;
}

// Times in the reports: to the millisecond, no binary fractions.
TEST_F(CliTest, TimesAreRoundedToTheMillisecond)
{
    write_unit(0, unit_image(0, 3000));
    start_machine();
    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string history = tvtest::read_file(dir_ / "state/tervak/history.jsonl");
    // The optional space allows for compact and for indented JSON, and the character class takes
    // in a sign or an exponent, so that the number is captured whole.
    const std::regex seconds("\"seconds\": ?([0-9.eE+-]+)");
    int seen = 0;
    for (const std::string& text : {result.out, history})
        for (auto it = std::sregex_iterator(text.begin(), text.end(), seconds); it != std::sregex_iterator();
             ++it) {
            const std::string number = (*it)[1];
            const size_t dot = number.find('.');
            // 2.125 has three digits after the point and passes, 2.1250001 has seven and fails; a
            // number without a point passes as well.
            EXPECT_TRUE(dot == std::string::npos || number.size() - dot - 1 <= 3) << number;
            ++seen;
        }
    // The count keeps the test from passing when the pattern finds nothing, for instance after a
    // key was renamed.
    EXPECT_EQ(seen, 3) << "EEPROM and RAX in the report, RAX in the history";
}

// The schema is strict: a key it does not document, or an outcome it does
// not know, fails; every other report of the program fits.
TEST_F(CliTest, TheSchemaRefusesWhatItDoesNotDocumentAndFitsEveryOtherReport)
{
    write_unit(0, unit_image(0, 700));
    // The checksum is right, as 01 + 01 + FE gives 00 in the low byte, but no end record follows.
    ASSERT_TRUE(tvtest::write_file(dir_ / "BAD.HEX", ":0100000001FE\n"));
    start_machine();
    sim::Machine second(fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;

    const Finished one = run({"download", "--port", device(), "--json"});
    // The unchanged report has to fit first; otherwise the altered copies below could fail for
    // some other reason and prove nothing.
    ASSERT_EQ(schema_errors(dir_, "download", one.out), "");
    nlohmann::json extra = nlohmann::json::parse(one.out);
    extra["units"][0]["undocumented"] = 1;
    EXPECT_NE(schema_errors(dir_, "download", extra.dump()), "");
    // Parsed afresh, so that the outcome is the one thing wrong in this copy.
    nlohmann::json unknown = nlohmann::json::parse(one.out);
    unknown["outcome"] = "exploded";
    EXPECT_NE(schema_errors(dir_, "download", unknown.dump()), "");

    const Finished fleet = run({"download", "--port", device(), "--port", second.device(), "--json"});
    EXPECT_EQ(fleet.status, 0) << fleet.err;
    EXPECT_EQ(schema_errors(dir_, "fleet", fleet.out), "");
    // A good file, a bad one and a name that does not exist, so that entries with runs and entries
    // with errors both meet the schema.
    const Finished check = run({"check", "--json", "RAX.HEX", "BAD.HEX", "NONE.HEX"});
    EXPECT_EQ(schema_errors(dir_, "check", check.out), "");
    const Finished ports = run({"ports", "--json", "--no-probe"});
    EXPECT_EQ(ports.status, 0) << ports.err;
    EXPECT_EQ(schema_errors(dir_, "ports_linux", ports.out), "");
    const Finished history = run({"history", "--json"});
    EXPECT_EQ(schema_errors(dir_, "history", history.out), "");
    // One run from the single download and one for each of the two ports; check and ports add
    // none.
    EXPECT_EQ(nlohmann::json::parse(history.out)["runs"].size(), 3u);
}

}  // namespace
}  // namespace clitest
