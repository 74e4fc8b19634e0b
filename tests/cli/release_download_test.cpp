// tervak-cli download and check on the signed folders of tests/release,
// against the simulated machine: the release verdict comes first, a
// refused release sends nothing (not even the EEPROM erase), the JSON
// report and the history carry the release, and the site's policy comes
// from the settings file or --require-release.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/hexgen.h"
#include "cli_fixture.h"
#include "release_cases.h"
#include "release_fixtures.h"
#include "schema_support.h"
#include "site_keys.h"

namespace {

using clitest::Finished;
using json = nlohmann::json;
using releasetest::fixtures;

using releasetest::maker_site;

class ReleaseDownload : public clitest::CliTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
        SKIP_UNLESS_ROOT();
        start_machine();
    }
    std::vector<std::string> env_with(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> e = env();
        e.push_back(maker_site().env());
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    Finished download(const std::string& folder, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"download", "--port", device(), "--erase-eeprom", "--json",
                                         "--dir", fixtures().folder(folder)};
        args.insert(args.end(), extra.begin(), extra.end());
        return clitest::run_cli(args, dir_.path(), env_with());
    }
    // The settings file of the dialog, with the policy on.
    void policy_on()
    {
        std::filesystem::create_directories(dir_ / "config/Velmora");
        ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf", "[General]\nRequireRelease=1\n"));
    }
};

TEST_F(ReleaseDownload, EveryCaseOfTheTable)
{
    uint64_t frames_before = 0;
    for (const auto& c : releasetest::RELEASE_CASES) {
        SCOPED_TRACE(std::string(c.folder) + (c.policy ? " with --require-release" : ""));
        const Finished run = download(c.folder, c.policy ? std::vector<std::string>{"--require-release"}
                                                         : std::vector<std::string>{});
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        ASSERT_TRUE(report["release"].is_object()) << run.out;
        EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
        EXPECT_EQ(report["release"]["verdict"], c.verdict);
        const uint64_t frames = machine().counters().frames;
        if (std::string(c.verdict) == "refused") {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(report["outcome"], "file error");
            EXPECT_EQ(report["cause"]["kind"], "release");
            EXPECT_EQ(report["release"]["cause"], c.cause);
            EXPECT_EQ(report["cause"]["text"].get<std::string>().find(c.file) != std::string::npos ||
                          report["cause"]["file"] == c.file,
                      true)
                << report["cause"].dump();
            EXPECT_EQ(report["eeprom"]["result"], "not started");
            // Not a frame: the port was never opened.
            EXPECT_EQ(frames, frames_before);
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(report["outcome"], "success");
            EXPECT_GT(frames, frames_before);
        }
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(report["release"]["signed_by"], "Velmora Service");
            EXPECT_EQ(report["release"]["version"], "4.12");
        }
        frames_before = frames;
    }
}

// The verdict is the first line; a refusal names the unit and the reason,
// and the unit's row says why it was not sent.
TEST_F(ReleaseDownload, TheVerdictComesFirst)
{
    Finished run = clitest::run_cli({"download", "--port", device(), "--dir", fixtures().folder("signed")},
                                    dir_.path(), env_with());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Release 4.12, signed by Velmora Service") << run.out;

    run = clitest::run_cli({"download", "--port", device(), "--dir", fixtures().folder("byte-changed")},
                           dir_.path(), env_with());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Refused: RAX.HEX differs from the release") << run.out;
    EXPECT_NE(run.out.find("RAX.HEX: is not release 4.12's: its SHA-256 differs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Release refused. Nothing sent."), std::string::npos) << run.out;

    run = download("byte-changed", {"rax"});
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["cause"]["unit"], "RAX");
    EXPECT_EQ(report["cause"]["file"], "RAX.HEX");
    EXPECT_EQ(report["units"][0]["result"], "refused");
    EXPECT_EQ(report["units"][0]["status"], "RELEASE REFUSED");

    // A unit the release names but the folder lacks: the others go, as ever.
    run = download("missing");
    EXPECT_EQ(run.status, 0) << run.err;
    const json missing = json::parse(run.out, nullptr, false);
    EXPECT_EQ(missing["release"]["missing"], json::array({"ZUN.HEX"}));
    EXPECT_EQ(missing["units"].size(), 2u);
}

// The policy of the settings file refuses a plain folder and an unsigned
// release, saying what is missing; a signed release goes.
TEST_F(ReleaseDownload, ThePolicyOfTheSettingsFile)
{
    policy_on();
    Finished run = download("plain");
    EXPECT_EQ(run.status, 1);
    json report = json::parse(run.out, nullptr, false);
    EXPECT_EQ(report["release"]["cause"], "policy");
    EXPECT_NE(report["message"].get<std::string>().find("This folder holds no release (no RELEASE.TXT)"),
              std::string::npos);
    run = download("unsigned");
    EXPECT_EQ(run.status, 1);
    report = json::parse(run.out, nullptr, false);
    EXPECT_EQ(report["release"]["cause"], "policy");
    EXPECT_NE(report["message"].get<std::string>().find("Release 4.12 is not signed (no RELEASE.SIG)"),
              std::string::npos);
    run = download("signed");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(machine().counters().erases, 1u);
}

// The history line of each run records its release.
TEST_F(ReleaseDownload, TheHistoryRecordsTheRelease)
{
    ASSERT_EQ(download("signed").status, 0);
    ASSERT_EQ(download("swapped").status, 1);
    std::istringstream lines(tvtest::read_file(dir_ / "state/tervak/history.jsonl"));
    std::vector<json> runs;
    for (std::string line; std::getline(lines, line);)
        runs.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(clitest::schema_errors(dir_, "history_line", tvtest::read_file(dir_ / "state/tervak/history.jsonl"), true), "");
    EXPECT_EQ(runs[0]["release"]["verdict"], "signed");
    EXPECT_EQ(runs[0]["release"]["signed_by"], "Velmora Service");
    EXPECT_EQ(runs[0]["release"]["manifest_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(runs[1]["release"]["verdict"], "refused");
    EXPECT_EQ(runs[1]["release"]["cause"], "unit-differs");
    EXPECT_EQ(runs[1]["outcome"], "file error");
    // And `history` says it in a few words.
    const Finished listed = clitest::run_cli({"history"}, dir_.path(), env_with());
    EXPECT_NE(listed.out.find("\n  release 4.12 signed by Velmora Service\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\n  release 4.12 refused: unit-differs\n"), std::string::npos) << listed.out;
}

// check prints the verdict of the files' folder first, judged by the bytes
// it checks, and a refused release makes the check fail.
TEST_F(ReleaseDownload, CheckPrintsTheReleaseFirst)
{
    const std::string swapped = fixtures().folder("swapped");
    Finished run = clitest::run_cli({"check", swapped + "/RAX.HEX", swapped + "/ZUN.HEX"}, dir_.path(), env_with());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), swapped + ": Refused: ZUN.HEX differs from the release")
        << run.out;
    EXPECT_NE(run.out.find(swapped + "/ZUN.HEX: good"), std::string::npos) << run.out;

    const std::string good = fixtures().folder("signed");
    run = clitest::run_cli({"check", "--json", good + "/RAX.HEX", good + "/SEV.HEX", good + "/ZUN.HEX"},
                           dir_.path(), env_with());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(clitest::schema_errors(dir_, "check", run.out), "");
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_EQ(report["releases"].size(), 1u) << run.out;
    EXPECT_EQ(report["releases"][0]["folder"], good);
    EXPECT_EQ(report["releases"][0]["release"]["verdict"], "signed");
    EXPECT_EQ(report["files"].size(), 3u);
}

}  // namespace
