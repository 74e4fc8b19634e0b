// A signed release older than the one that last went into the machine:
// tervak-cli download refuses it before the first frame, naming both
// versions and the date of the newer run, unless --allow-older lets it in,
// and the record says so. The machine's latest release comes from this
// PC's history and from the shared record in a real PostgreSQL server that
// the test starts; the releases are the signed folders of tests/release.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "release_fixtures.h"
#include "schema_support.h"
#include "site_keys.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using clitest::Finished;
using json = nlohmann::json;
using releasetest::fixtures;

using releasetest::maker_site;

class OlderRelease : public clitest::CliTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
        SKIP_UNLESS_ROOT();
        start_machine();
    }

    std::string history() const { return dir_ / "state/tervak/history.jsonl"; }
    Finished run_history() { return run({"history", "-n", "1"}); }

    std::vector<json> history_lines() const
    {
        std::vector<json> lines;
        std::ifstream in(history());
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(json::parse(line));
        return lines;
    }

    // The history holding `lines` alone.
    void write_history(const std::vector<json>& lines) const
    {
        std::string text;
        for (const json& line : lines)
            text += line.dump() + "\n";
        ASSERT_TRUE(tvtest::write_file(history(), text));
    }

    // tervak-cli download --json of the case folder `folder`; `machine` "" for none.
    Finished download(const std::string& folder, const std::string& machine, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"download", "--port", device(), "--erase-eeprom", "--json", "--dir",
                                         folder_path(folder)};
        if (!machine.empty())
            args.insert(args.end(), {"--machine", machine});
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> e = env();
        e.push_back(maker_site().env());
        return clitest::run_cli(args, dir_.path(), e);
    }
    std::string folder_path(const std::string& folder) const
    {
        return folder.find('/') == std::string::npos ? fixtures().folder(folder) : folder;
    }

    // A real success of the signed release 4.12 into `machine`, made into
    // the run the test needs by `change`: the history holds it alone.
    json went_in(const std::string& machine, const std::function<void(json&)>& change)
    {
        fs::remove(history());
        const Finished first = download("signed", machine);
        EXPECT_EQ(first.status, 0) << first.out << first.err;
        std::vector<json> lines = history_lines();
        EXPECT_EQ(lines.size(), 1u);
        if (lines.empty())
            return {};
        json line = lines.back();
        change(line);
        write_history({line});
        return line;
    }

    static void newer(json& line)
    {
        line["release"]["version"] = "4.20";
        line["time"] = "2026-12-01T14:22:05Z";
    }

    // The report of a run that was refused as older: nothing sent, the
    // reason naming both versions and the date.
    void expect_refused(const Finished& run, uint64_t frames_before, const std::string& cause,
                        const std::string& reason)
    {
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(report["outcome"], "file error");
        EXPECT_EQ(report["cause"]["kind"], "release");
        EXPECT_EQ(report["release"]["verdict"], "refused");
        EXPECT_EQ(report["release"]["cause"], cause);
        EXPECT_NE(report["cause"]["text"].get<std::string>().find(reason), std::string::npos)
            << report["cause"]["text"];
        EXPECT_EQ(report["eeprom"]["result"], "not started");
        EXPECT_EQ(report["allowed_older"], false);
        // Not a frame: the port was never opened.
        EXPECT_EQ(machine().counters().frames, frames_before);
    }
};

TEST_F(OlderRelease, AnOlderReleaseIsRefusedUnlessAllowedAndTheRecordSaysSo)
{
    went_in("SN-7", newer);
    uint64_t frames = machine().counters().frames;
    Finished run = download("signed", "SN-7");
    expect_refused(run, frames,
                   "older", "Release 4.12 is older than 4.20, which went into machine SN-7 on 2026-12-01 14:22 UTC");
    json report = json::parse(run.out);
    EXPECT_EQ(report["machine_release"]["check"], "older");
    EXPECT_EQ(report["machine_release"]["latest"]["version"], "4.20");
    EXPECT_EQ(report["machine_release"]["latest"]["time"], "2026-12-01T14:22:05Z");
    EXPECT_EQ(report["machine_release"]["latest"]["source"], "history");
    EXPECT_EQ(history_lines().back()["allowed_older"], false);

    // The display leads with the refusal, as with every refused release.
    std::vector<std::string> e = env();
    e.push_back(maker_site().env());
    run = clitest::run_cli({"download", "--port", device(), "--machine", "SN-7", "--dir", fixtures().folder("signed")},
                           dir_.path(), e);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Refused: older than the machine's release 4.20") << run.out;
    EXPECT_NE(run.out.find("Release refused. Nothing sent."), std::string::npos) << run.out;
    EXPECT_EQ(machine().counters().frames, frames);

    // On purpose: it goes in, and the report and the history say so.
    run = download("signed", "SN-7", {"--allow-older"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    report = json::parse(run.out);
    EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
    EXPECT_EQ(report["release"]["verdict"], "signed");
    EXPECT_EQ(report["allowed_older"], true);
    EXPECT_EQ(report["machine_release"]["check"], "older");
    EXPECT_GT(machine().counters().frames, frames);
    const json line = history_lines().back();
    EXPECT_EQ(line["outcome"], "success");
    EXPECT_EQ(line["allowed_older"], true);
    EXPECT_EQ(clitest::schema_errors(dir_, "history_line", line.dump()), "");
    bool told = false;
    for (const auto& message : report["messages"])
        told = told || message.get<std::string>().find("put in on purpose (--allow-older)") != std::string::npos;
    EXPECT_TRUE(told) << report["messages"];
    const Finished listed = run_history();
    EXPECT_NE(listed.out.find("release 4.12 signed by Velmora Service, older than the machine's: let in on purpose"),
              std::string::npos)
        << listed.out;

    // Now 4.12 is the machine's latest release: the same one goes in again.
    run = download("signed", "SN-7");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    report = json::parse(run.out);
    EXPECT_EQ(report["machine_release"]["check"], "same");
    EXPECT_EQ(report["allowed_older"], false);
}

// Which of the history's runs count as the machine's latest release.
TEST_F(OlderRelease, OnlyASuccessOfARealReleaseIntoThatMachineCounts)
{
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* check;  // machine_release.check of the 4.12 run that follows
    };
    const Case cases[] = {
        {"4.20 went in", newer, "older"},
        {"4.9 is older than 4.12 as numbers", [](json& l) { l["release"]["version"] = "4.9"; }, "newer"},
        {"4.12.0 is 4.12", [](json& l) { l["release"]["version"] = "4.12.0"; }, "same"},
        {"4.20 into another machine", [](json& l) { newer(l); l["machine"] = "SN-8"; }, "no earlier run"},
        {"a failed run of 4.20", [](json& l) { newer(l); l["outcome"] = "error"; }, "no earlier run"},
        {"4.20 into the simulated machine", [](json& l) { newer(l); l["simulated"] = true; }, "no earlier run"},
        {"a success without a release", [](json& l) { l["release"] = nullptr; }, "no earlier run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        went_in("SN-7", c.change);
        const uint64_t frames = machine().counters().frames;
        const Finished run = download("signed", "SN-7");
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        EXPECT_EQ(report["machine_release"]["check"], c.check);
        const bool refused = std::string(c.check) == "older";
        EXPECT_EQ(run.status, refused ? 1 : 0) << run.out << run.err;
        EXPECT_EQ(machine().counters().frames > frames, !refused);
    }
}

// A signed release alone says which release it is; without the serial
// number there is nothing to compare with. Neither is refused.
TEST_F(OlderRelease, UnsignedReleasesAndRunsWithoutASerialNumberAreNotCompared)
{
    went_in("SN-7", newer);
    Finished run = download("unsigned", "SN-7");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    json report = json::parse(run.out);
    EXPECT_EQ(report["release"]["verdict"], "unsigned");
    EXPECT_TRUE(report["machine_release"].is_null());

    run = download("signed", "");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    report = json::parse(run.out);
    EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
    EXPECT_EQ(report["machine_release"]["check"], "no machine");
    EXPECT_TRUE(report["machine_release"]["latest"].is_null());
}

// A history that cannot be read is no proof that nothing went in: the
// latest release is unknown, said with the reason, and the run goes on.
TEST_F(OlderRelease, AHistoryThatCannotBeReadMakesTheLatestReleaseUnknown)
{
    fs::remove(history());
    fs::create_directories(history());
    const Finished run = download("signed", "SN-7");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["machine_release"]["check"], "unknown");
    EXPECT_NE(report["machine_release"]["note"].get<std::string>().find("this PC's history cannot be read"),
              std::string::npos)
        << report["machine_release"];
}

// A version that is not a dotted number: a warning without the policy,
// "cannot tell which is newer" under it, and --allow-older lets it in.
TEST_F(OlderRelease, WhichIsNewerCannotBeToldOfAVersionThatIsNotADottedNumber)
{
    went_in("SN-7", [](json& l) {
        l["release"]["version"] = "4.20-beta";
        l["time"] = "2026-12-01T14:22:05Z";
    });
    uint64_t frames = machine().counters().frames;
    Finished run = download("signed", "SN-7");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    json report = json::parse(run.out);
    EXPECT_EQ(report["machine_release"]["check"], "not comparable");
    EXPECT_NE(report["machine_release"]["note"].get<std::string>().find(
                  "cannot tell which is newer: release 4.12 or 4.20-beta"),
              std::string::npos)
        << report["machine_release"];
    EXPECT_GT(machine().counters().frames, frames);

    went_in("SN-7", [](json& l) { l["release"]["version"] = "4.20-beta"; });
    frames = machine().counters().frames;
    run = download("signed", "SN-7", {"--require-release"});
    expect_refused(run, frames, "not-comparable", "Cannot tell which is newer: release 4.12 or 4.20-beta");

    run = download("signed", "SN-7", {"--require-release", "--allow-older"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(json::parse(run.out)["allowed_older"], true);
}

// Several machines from one command: each worker compares its own
// machine, and --allow-older reaches every worker.
TEST_F(OlderRelease, EachMachineOfSeveralPortsIsComparedAndAllowOlderReachesEveryWorker)
{
    went_in("SN-7", newer);
    sim::Machine second(clitest::fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;
    std::vector<std::string> e = env();
    e.push_back(maker_site().env());
    auto fleet = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"download", "--port", device(), "--machine", "SN-7", "--port",
                                         second.device(), "--machine", "SN-8", "--json", "--dir",
                                         fixtures().folder("signed")};
        args.insert(args.end(), extra.begin(), extra.end());
        return clitest::run_cli(args, dir_.path(), e);
    };
    Finished run = fleet({});
    json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(clitest::schema_errors(dir_, "fleet", run.out), "");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(report["machines"].size(), 2u);
    EXPECT_EQ(report["machines"][0]["release"]["cause"], "older");
    EXPECT_EQ(report["machines"][1]["outcome"], "success");
    EXPECT_EQ(report["machines"][1]["machine_release"]["check"], "no earlier run");

    run = fleet({"--allow-older"});
    report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(report["machines"][0]["allowed_older"], true);
    EXPECT_EQ(report["machines"][1]["allowed_older"], false);
    second.stop();
}

// The shared record: the newer run is there alone, not in this PC's
// history; once the record cannot be reached, the history is read and
// the report says what is not known.
class OlderReleaseShared : public OlderRelease {
protected:
    void SetUp() override
    {
        OlderRelease::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<tvtest::PgServer>(TERVAK_PG_TEMPLATE);
        ASSERT_TRUE(server->ok()) << server->error();
        fs::create_directories(dir_ / "config/Velmora");
        std::ofstream(dir_ / "config/Velmora/Download.conf", std::ios::trunc)
            << "[Record]\nConnection=\"" << server->connection() << "\"\nCredentials=" << server->credentials()
            << "\nTimeout=3\n";
    }
    std::unique_ptr<tvtest::PgServer> server;
};

TEST_F(OlderReleaseShared, TheNewerRunInTheSharedRecordOnlyRefusesTheOlderRelease)
{
    Finished run = download("signed", "SN-7");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(json::parse(run.out)["shared_record"], "sent") << run.err;
    bool ok = false;
    server->query("UPDATE tervak_run SET release_version = '4.20', started_utc = '2026-12-01 14:22:05' "
                  "WHERE machine = 'SN-7'",
                  &ok);
    ASSERT_TRUE(ok);
    fs::remove(history());

    uint64_t frames = machine().counters().frames;
    run = download("signed", "SN-7");
    expect_refused(run, frames, "older",
                   "Release 4.12 is older than 4.20, which went into machine SN-7 on 2026-12-01 14:22 UTC");
    json report = json::parse(run.out);
    EXPECT_EQ(report["machine_release"]["latest"]["source"], "shared record");
    EXPECT_TRUE(report["machine_release"]["note"].is_null());

    // The record cannot be reached, and this PC's history holds no release
    // that went in: not known, said so, and the run goes on.
    ASSERT_TRUE(server->stop());
    fs::remove(history());
    frames = machine().counters().frames;
    run = download("signed", "SN-7");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    report = json::parse(run.out);
    EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
    EXPECT_EQ(report["machine_release"]["check"], "unknown");
    EXPECT_NE(report["machine_release"]["note"].get<std::string>().find("the shared record cannot be read"),
              std::string::npos)
        << report["machine_release"];
    EXPECT_GT(machine().counters().frames, frames);

    // The history holds 4.20: still refused, and the report says the record was not read.
    went_in("SN-7", newer);
    frames = machine().counters().frames;
    run = download("signed", "SN-7");
    expect_refused(run, frames, "older", "Release 4.12 is older than 4.20");
    report = json::parse(run.out);
    EXPECT_EQ(report["machine_release"]["latest"]["source"], "history");
    EXPECT_NE(report["machine_release"]["note"].get<std::string>().find(
                  "compared with this PC's history only: the shared record cannot be read"),
              std::string::npos)
        << report["machine_release"];
}

}  // namespace
