// What the plant record says of each run is what happened to that run:
// tervak-cli killed in the middle of RAX leaves a run recorded as
// interrupted at the bytes the machine confirmed; a run that cannot be
// queued says so and why; a run the server refuses is reported refused
// and keeps history --sync failing; a run without an id sends nothing; and
// simulated runs are marked and kept apart in the history.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "schema_support.h"
#include "support/pg_server.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tvtest::PgServer;

// Runs tervak-cli as a child process and compares several accounts of the same run: its JSON
// report, the queue folder, the local history.jsonl, the rows on the server and the simulated
// machine's own counters. SetUp points the Download.conf under dir_ at a PgServer made for the
// test, so it has to finish before a command is run. The helpers read the queue, the history and
// the tables directly, so a wrong report from the CLI cannot hide a wrong record.
// SimulatedHistoryTest derives from CliTest itself and so runs without this server setup.
class RecordRunsTest : public CliTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<PgServer>(TERVAK_PG_TEMPLATE);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
        // server that did not start.
        ASSERT_TRUE(server->ok()) << server->error();
        fs::create_directories(dir_ / "config/Velmora");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a child process can read the file.
        std::ofstream(dir_ / "config/Velmora/Download.conf", std::ios::trunc)
            << "[Record]\nConnection=\"" << server->connection() << "\"\nCredentials=" << server->credentials()
            << "\nTimeout=3\n";
    }
    std::string queue() const { return dir_ / "state/tervak/record-queue"; }
    std::string query(const std::string& sql) const
    {
        bool ok = false;
        const std::string out = server->query(sql, &ok);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed query
        // marks the test as failed, and the caller still gets the text.
        EXPECT_TRUE(ok) << out;
        return out;
    }
    std::vector<json> history() const
    {
        std::vector<json> runs;
        for (const std::string& line : lines_of(tvtest::read_file(dir_ / "state/tervak/history.jsonl")))
            runs.push_back(json::parse(line));
        return runs;
    }
    // The file of the run under way in the queue, null while there is none.
    json running_file() const
    {
        // With an error code, a queue folder that does not exist yet gives an empty iteration
        // instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(queue(), ec))
            if (entry.path().extension() == ".run") {
                // The CLI may be writing while this reads. Without exceptions a broken text gives
                // a discarded value, which is skipped, and a polling caller simply tries again.
                const json file = json::parse(tvtest::read_file(entry.path()), nullptr, false);
                if (!file.is_discarded())
                    return file;
            }
        // Becomes a JSON null, so callers must check is_object() before they index it.
        return nullptr;
    }

    // Googletest builds a new fixture for each test. Queries without a WHERE, such as the count of
    // exactly 1 run, rely on no other test's rows being there.
    std::unique_ptr<PgServer> server;
};

TEST_F(RecordRunsTest, KilledInTheMiddleOfRaxTheRunIsRecordedInterruptedAtTheConfirmedBytes)
{
    write_unit(0, unit_image(0, 40000));
    const Finished made = run({"release", "make", dir_.path(), "--name", "M7 main", "--version", "4.12"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    sim::Options options = fast_options();
    options.wire_time = true;  // a real line's pace: RAX takes seconds
    start_machine(options);
    // Started without waiting for its end, so that the test can watch the queue and kill the
    // process while it sends.
    CliProcess cli({"download", "--port", device(), "--machine", "SN-K", "--json"}, dir_.path(), env());

    // Recorded from its start: the file says interrupted, and RAX's bytes grow in it.
    json file;
    // At most 1500 sleeps of 10 ms, about 15 seconds, for the first confirmed bytes to show up.
    for (int i = 0; i < 1500; ++i) {
        file = running_file();
        if (file.is_object() && file["units"][0]["bytes_confirmed"].get<int>() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(file.is_object()) << cli.err_so_far();
    EXPECT_EQ(file["outcome"], "interrupted");
    EXPECT_EQ(file["machine"], "SN-K");
    EXPECT_EQ(file["units"][0]["result"], "interrupted");
    // Checked again because the loop also ends by timeout, when the file may exist with 0 bytes
    // confirmed.
    ASSERT_GT(file["units"][0]["bytes_confirmed"].get<int>(), 0);

    // A sender meanwhile leaves the run alone: its process lives.
    const Finished meanwhile = run({"history", "--sync"});
    EXPECT_EQ(meanwhile.status, 0) << meanwhile.out << meanwhile.err;
    EXPECT_NE(meanwhile.out.find("No runs waiting"), std::string::npos) << meanwhile.out;

    // SIGKILL cannot be caught, so the process gets no chance to write an ending: what is recorded
    // must already be on disk.
    cli.signal(SIGKILL);
    const Finished killed = cli.wait();
    // Had the download finished before the signal, exited would be true and the rest would prove
    // nothing.
    ASSERT_FALSE(killed.exited);
    EXPECT_TRUE(history().empty());
    // Read again, as the count may have grown between the last poll and the kill.
    file = running_file();
    ASSERT_TRUE(file.is_object());
    const int confirmed = file["units"][0]["bytes_confirmed"].get<int>();
    // What the file says the machine has, the machine has.
    EXPECT_GT(confirmed, 0);
    // At most, not equal: the machine may hold bytes whose confirmation had not reached the file
    // when the process died.
    EXPECT_LE(static_cast<size_t>(confirmed), machine().image(0).bytes.size());
    EXPECT_LT(confirmed, 40000);

    const Finished sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_NE(sync.out.find("1 run sent to the shared record"), std::string::npos) << sync.out;
    const std::string id = file["run_id"].get<std::string>();
    // The last column comes back as t: a killed run has no exit status to store.
    EXPECT_EQ(query("SELECT run_id, machine, release_name, release_version, outcome, exit_status IS NULL "
                    "FROM tervak_run"),
              id + "|SN-K|M7 main|4.12|interrupted|t");
    EXPECT_EQ(query("SELECT unit, unit_result, byte_count FROM tervak_unit"),
              "RAX|interrupted|" + std::to_string(confirmed));

    // Its history line came with it, once.
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0]["run_id"], id);
    EXPECT_EQ(history()[0]["outcome"], "interrupted");
    EXPECT_EQ(history()[0]["units"][0]["bytes_confirmed"], confirmed);
    EXPECT_EQ(schema_errors(dir_, "history_line", tvtest::read_file(dir_ / "state/tervak/history.jsonl"), true), "");
    // A second sync must add neither a history line nor a row.
    EXPECT_EQ(run({"history", "--sync"}).status, 0);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM tervak_run"), "1");
}

TEST_F(RecordRunsTest, ARunWhosePortIsTooLongToQueueIsNotRecordedAndSaysWhy)
{
    write_unit(0, unit_image(0, 600));
    // 5 + 4195 = 4200 characters.
    const std::string port = "/dev/" + std::string(4195, 'p');
    const Finished r = run({"download", "--port", port, "--machine", "SN-L", "--json"});
    ASSERT_EQ(r.status, 2) << r.out << r.err;  // no such port
    const json report = json::parse(r.out);
    EXPECT_EQ(report["shared_record"], "not recorded");
    EXPECT_NE(r.err.find("could not be queued for the shared record, it is in this PC's history only: "
                         "\"port\" is too long"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("shared record yet"), std::string::npos) << r.err;
    EXPECT_EQ(schema_errors(dir_, "download", r.out), "");
    // The folder may be absent or empty, but no partly written entry may stay behind.
    EXPECT_FALSE(fs::exists(queue()) && !fs::is_empty(queue()));
    EXPECT_EQ(history().size(), 1u);  // the history has it whole
}

TEST_F(RecordRunsTest, ARunTheServerRefusesIsReportedRefusedOnceAndSyncFailsUntilItIsSeen)
{
    write_unit(0, unit_image(0, 600));
    start_machine();
    ASSERT_EQ(json::parse(run({"download", "--port", device(), "--machine", "SN-1", "--json"}).out)["shared_record"],
              "sent");
    // PostgreSQL checks the existing rows when it adds a constraint; the SN-1 row sent above
    // satisfies this one.
    query("ALTER TABLE tervak_run ADD CONSTRAINT plant_rule CHECK (machine <> 'SN-BAD')");

    const Finished r = run({"download", "--port", device(), "--machine", "SN-BAD", "--json"});
    // The download itself succeeded, so a refusal by the record does not change its exit status.
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["shared_record"], "refused");
    EXPECT_EQ(schema_errors(dir_, "download", r.out), "");
    const std::string id = report["run_id"].get<std::string>();
    const std::string aside = queue() + "/" + id + ".json.refused";
    EXPECT_TRUE(fs::exists(aside));
    // One message: refused and set aside, never "sent at the next run".
    ASSERT_EQ(report["messages"].size(), 1u) << report["messages"].dump();
    const std::string said = report["messages"][0].get<std::string>();
    EXPECT_NE(said.find("the shared record refused the run " + id), std::string::npos) << said;
    EXPECT_NE(said.find("plant_rule"), std::string::npos) << said;
    EXPECT_NE(said.find("set aside as " + aside), std::string::npos) << said;
    EXPECT_EQ(said.find("next run"), std::string::npos) << said;
    EXPECT_EQ(query("SELECT count(*) FROM tervak_run WHERE run_id = '" + id + "'"), "0");

    Finished sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
    EXPECT_NE(sync.err.find(aside + " was set aside and is not sent"), std::string::npos) << sync.err;
    // The file set aside is what makes sync fail: once it is removed, the same command succeeds.
    fs::remove(aside);
    sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
}

TEST_F(RecordRunsTest, ARunThatCannotHaveAnIdSendsNothing)
{
    write_unit(0, unit_image(0, 600));
    start_machine();
    std::vector<std::string> environment = env();
    environment.push_back("TERVAK_TEST_RANDOM_FAILS=1");
    const Finished r = run_cli({"download", "--port", device(), "--machine", "SN-2", "--json"}, dir_.path(),
                               environment);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["cause"]["kind"], "run id");
    EXPECT_EQ(report["cause"]["text"],
              "the run could not be given an id (the system's random source failed); nothing was sent");
    EXPECT_EQ(report["units"][0]["result"], "not started");
    EXPECT_EQ(report["shared_record"], "not recorded");
    EXPECT_EQ(schema_errors(dir_, "download", r.out), "");
    // Counted by the machine, which is running and reachable, so zero frames shows that the CLI
    // stopped before sending.
    EXPECT_EQ(machine().counters().frames, 0u);
    EXPECT_FALSE(fs::exists(queue()) && !fs::is_empty(queue()));
}

// Without a shared record: this PC's history.
class SimulatedHistoryTest : public CliTest {};

TEST_F(SimulatedHistoryTest, SimulatedRunsAreMarkedAndLeftOutOfAMachinesHistoryUnlessAskedFor)
{
    write_unit(0, unit_image(0, 600));
    start_machine();
    // This run also reaches a simulated machine, but through --port, so the CLI records it as a
    // real one. Only --simulate sets the mark.
    ASSERT_EQ(run({"download", "--port", device(), "--machine", "SN-S"}).status, 0);
    const Finished simulated = run({"download", "--simulate", "--machine", "SN-S"});
    ASSERT_EQ(simulated.status, 0) << simulated.err;

    const Finished all = run({"history"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(lines_of(all.out).size() > 0, true);
    size_t marks = 0;
    for (size_t at = all.out.find("(simulated machine)"); at != std::string::npos;
         at = all.out.find("(simulated machine)", at + 1))
        ++marks;
    // Two runs are listed and one is marked.
    EXPECT_EQ(marks, 1u) << all.out;

    struct Case {
        std::vector<std::string> args;
        std::vector<bool> simulated;  // the runs listed, oldest first
    };
    // Naming a machine hides its simulated runs unless --simulated is given; without --machine
    // both kinds are listed.
    const Case cases[] = {
        {{"history", "--json", "--machine", "SN-S"}, {false}},
        {{"history", "--json", "--machine", "SN-S", "--simulated"}, {false, true}},
        {{"history", "--json"}, {false, true}},
    };
    for (const Case& c : cases) {
        const Finished r = run(c.args);
        // The argument counts 4, 5 and 2 differ, so the number tells which case failed.
        SCOPED_TRACE(c.args.size());
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        std::vector<bool> got;
        for (const json& line : j["runs"])
            got.push_back(line["simulated"].get<bool>());
        EXPECT_EQ(got, c.simulated) << r.out;
        EXPECT_EQ(schema_errors(dir_, "history", r.out), "");
    }
    const Finished text = run({"history", "--machine", "SN-S"});
    EXPECT_EQ(text.out.find("(simulated machine)"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace clitest
