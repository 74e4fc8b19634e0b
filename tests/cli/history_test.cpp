// The history of runs: the line each run adds, appends from many processes
// at once, and tervak-cli history with a damaged line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "schema_support.h"
#include "record/history.h"

namespace clitest {
namespace {

// SHA-256 by a tool that is not ours.
std::string hashlib_sha256(const std::string& path)
{
    // The path reaches Python as an argument inside single quotes, so it must not contain a single
    // quote itself.
    const std::string command =
        "python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' '" +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char text[100] = {};
    // If the pipe cannot be opened, n stays 0 and the result is an empty string, which matches no
    // digest.
    const size_t n = pipe ? fread(text, 1, sizeof text - 1, pipe) : 0;
    if (pipe)
        pclose(pipe);
    // The digest is 64 hex digits; the cut drops the newline that print adds.
    return std::string(text, n).substr(0, 64);
}

// A file that cannot be opened gives no lines, so callers assert the count before they index. A
// last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class HistoryTest : public CliTest {
protected:
    // Where the command keeps its history when run with the fixture's environment. One test reads
    // what the command wrote here; another writes here itself and lets the command read it.
    std::string history() const { return dir_ / "state/tervak/history.jsonl"; }
};

TEST_F(HistoryTest, EachRunAddsOneLineOfWhatWentIntoTheMachine)
{
    write_unit(0, unit_image(0, 2000));
    write_unit(4, unit_image(4, 900));
    start_machine();
    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--json"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    std::vector<std::string> lines = lines_of(history());
    ASSERT_EQ(lines.size(), 1u);
    nlohmann::json line = nlohmann::json::parse(lines[0]);
    char host[256] = {};
    // The last byte stays zero, because gethostname need not terminate a name that it had to cut.
    gethostname(host, sizeof host - 1);
    // Only the shape can be checked, as the moment of the run is not known here: UTC, in whole
    // seconds.
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << line["time"];
    EXPECT_EQ(line["program"], "tervak-cli");
    EXPECT_EQ(line["host"], host);
    EXPECT_EQ(line["port"], device());
    // Port and device are equal because the run was given the device path itself. With a COM name
    // they differ, as in the record built in the last test.
    EXPECT_EQ(line["device"], device());
    EXPECT_EQ(line["outcome"], "success");
    EXPECT_EQ(line["eeprom"]["result"], "succeeded");
    EXPECT_EQ(line["statistics"].size(), 10u);
    ASSERT_EQ(line["units"].size(), 2u);
    EXPECT_EQ(line["units"][0]["unit"], "RAX");
    EXPECT_EQ(line["units"][0]["file"], dir_ / "RAX.HEX");
    EXPECT_EQ(line["units"][0]["sha256"], hashlib_sha256(dir_ / "RAX.HEX"));
    EXPECT_EQ(line["units"][1]["sha256"], hashlib_sha256(dir_ / "ZUN.HEX"));
    // The size of the image asked of unit_image above, not the length of the HEX text that holds
    // it.
    EXPECT_EQ(line["units"][1]["bytes"], 900);
    EXPECT_EQ(line["units"][1]["result"], "succeeded");
    EXPECT_EQ(line["units"][1]["status"], "SUCCESSFULLY DONE");
    EXPECT_GT(line["units"][1]["seconds"].get<double>(), 0);

    // The report carries the same facts.
    nlohmann::json report = nlohmann::json::parse(result.out);
    // The same moment under two names: "started" in the report, "time" in the history.
    EXPECT_EQ(report["started"], line["time"]);
    EXPECT_EQ(report["host"], host);
    EXPECT_EQ(report["units"][0]["sha256"], line["units"][0]["sha256"]);
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenIsOnlyAWarning)
{
    write_unit(2, unit_image(2, 400));
    start_machine();
    // A regular file in place of the state directory makes every attempt to create something below
    // it fail, even for root, which permission bits would not stop.
    ASSERT_TRUE(tvtest::write_file(dir_ / "blocked", "a file where the directory should be"));
    Finished result = run_cli({"download", "--port", device()}, dir_.path(),
                              {"HOME=" + dir_.path(), "XDG_STATE_HOME=" + (dir_ / "blocked")});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("warning: the run was not added to the history"), std::string::npos)
        << result.err;
    expect_image_received(2);
}

TEST(HistoryAppend, ManyProcessesAppendingAtOnceNeverInterleave)
{
    TempDir dir;
    // The folder "deep" does not exist yet, so the first appends also have to create it while
    // other processes may be trying the same.
    const std::string path = dir / "deep/history.jsonl";
    constexpr int PROCESSES = 8;
    constexpr int LINES = 150;
    std::vector<pid_t> pids;
    // All children are started before the first is waited for, so that their appends can overlap.
    for (int p = 0; p < PROCESSES; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < LINES; ++i) {
                // Lines longer than a pipe's atomic size, as a full run's are not.
                nlohmann::json line = {{"p", p}, {"i", i}, {"pad", std::string(6000 + i, 'a' + p)}};
                std::string error;
                failures += !record::history_append_line(path, line.dump(), &error);
            }
            // _exit ends the child without running the exit handlers or flushing the stdio buffers
            // it inherited from the test process.
            _exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    // The file is read only after every writer has ended.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(PROCESSES * LINES));
    std::vector<int> seen(PROCESSES, 0);
    for (const std::string& text : lines) {
        // With exceptions switched off, a broken line comes back as discarded and can be reported
        // with its first 80 characters.
        nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << text.substr(0, 80);
        const int p = line["p"];
        // Letter and length are both derived from the line's own p and i: p 2 with i 5 must hold
        // 6005 times 'c'. A line mixed from two writers shows here even if it still parses as
        // JSON.
        EXPECT_EQ(line["pad"], std::string(6000 + line["i"].get<size_t>(), static_cast<char>('a' + p)));
        ++seen[static_cast<size_t>(p)];
    }
    // Counting for each process keeps lines lost by one from being hidden by extra lines of
    // another, which the total of 1200 alone would not show.
    for (int count : seen)
        EXPECT_EQ(count, LINES);
}

TEST_F(HistoryTest, HistoryPrintsTheLatestRunsAndSkipsADamagedLine)
{
    record::RunRecord run;
    run.version = "2.6.0";
    run.program = "tervak";
    run.host = "line-pc";
    run.port = "COM2";
    run.device = "/dev/ttyUSB0";
    run.outcome = "success";
    run.units.push_back({.unit = "RAX",
                         .file = "/fw/RAX.HEX",
                         .sha256 = std::string(64, 'c'),
                         .result = "succeeded",
                         .status = "SUCCESSFULLY DONE",
                         .status_code = 3,
                         .cause = "",
                         .bytes = 6144,
                         .bytes_confirmed = 6144,
                         .seconds = 2.5});
    std::string error;
    // Leaves five lines in the file: 1 and 2 are the first two runs, 3 is the one cut short, 4 is
    // the third run, and 5 is the text added after the loop. The damaged line numbers expected
    // below, 3 and 5, count from 1 over all lines.
    for (const char* time : {"2025-01-01T08:00:00Z", "2025-01-02T08:00:00Z", "2025-01-03T08:00:00Z"}) {
        run.time = time;
        ASSERT_TRUE(record::history_append(history(), run, &error)) << error;
        if (run.time == "2025-01-02T08:00:00Z") {  // a line cut short, as by a power loss
            ASSERT_TRUE(record::history_append_line(history(), "{\"time\": \"2025-01-0", &error));
        }
    }
    ASSERT_TRUE(record::history_append_line(history(), "not json at all", &error));

    // The limit counts readable runs, not lines: the last two lines, 4 and 5, hold just one run,
    // yet both January 2 and January 3 must be printed.
    Finished text = run_cli({"history", "-n", "2"}, dir_.path(), env());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find("2025-01-01T08:00:00Z"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2025-01-02T08:00:00Z  success  COM2 (/dev/ttyUSB0)  line-pc  tervak"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2025-01-03T08:00:00Z"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("RAX    succeeded       6144 bytes      2.5 s  sha256 " + std::string(64, 'c')),
              std::string::npos) << text.out;
    EXPECT_NE(text.err.find("line 3 is damaged and was skipped"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("line 5 is damaged and was skipped"), std::string::npos) << text.err;

    Finished json = run_cli({"history", "--json"}, dir_.path(), env());
    EXPECT_EQ(json.status, 0) << json.err;
    nlohmann::json all = nlohmann::json::parse(json.out);
    // Without -n all three runs are listed, oldest first, so index 2 is the latest.
    EXPECT_EQ(all["runs"].size(), 3u);
    EXPECT_EQ(all["runs"][2]["time"], "2025-01-03T08:00:00Z");
    EXPECT_EQ(all["damaged_lines"], nlohmann::json::array({3, 5}));
    EXPECT_EQ(all["path"], history());
    EXPECT_EQ(schema_errors(dir_, "history", json.out), "");

    // A count of zero is refused as a usage error, status 64, rather than printing an empty list.
    Finished bad = run_cli({"history", "-n", "0"}, dir_.path(), env());
    EXPECT_EQ(bad.status, 64);
}

}  // namespace
}  // namespace clitest
