// tervak-cli and the plant's shared record in a real PostgreSQL server that
// each test starts for itself, downloads into simulated machines: a run's
// rows equal its JSON report, eight workers write at once, the server
// stopped before a run and the run synced afterwards exactly once, Tervak
// killed in the middle of a send, a wrong password, history --machine, and
// the site's rule that a run needs the machine's serial number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "record/queue.h"
#include "record/record.h"
#include "schema_support.h"
#include "support/pg_server.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tvtest::PgServer;

std::string slurp(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error, so a missing file first
    // shows in what the caller does with the text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture for tests that need both the program and a database. SetUp starts the server and writes
// the user's settings, the program then runs as a separate process that finds the database through
// those settings, and the tests look at the outcome from three sides: the program's output, the
// rows through `query`, and the files still waiting through `queued`. Tests may stop or freeze the
// server, or call `set_up_record` again, in the middle of a run of steps.
class PlantRecordTest : public CliTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<PgServer>(TERVAK_PG_TEMPLATE);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still call TearDown.
        // The settings come after this check because they are built from the running server's
        // connection and credentials.
        ASSERT_TRUE(server->ok()) << server->error();
        set_up_record(server->credentials());
    }
    void TearDown() override
    {
        // A test that froze the server may leave early through a failed ASSERT, before its own
        // thaw. Thawing here lets the fixture release a server that can answer again. The pointer
        // is null if SetUp threw while making the server.
        if (server)
            server->thaw();
    }
    // The user's settings: the shared record, with these credentials.
    void set_up_record(const std::string& credentials, const std::string& general = {})
    {
        fs::create_directories(dir_ / "config/Velmora");
        // Truncating means a second call replaces the settings as a whole, so there is one
        // [Record] section with one set of credentials. The stream is a temporary and closes at
        // the end of the statement, so the text is on disk before any program starts. `general`
        // goes in front because lines after the [Record] header would belong to that section.
        std::ofstream(dir_ / "config/Velmora/Download.conf", std::ios::trunc)
            << general << "[Record]\nConnection=\"" << server->connection() << "\"\nCredentials=" << credentials
            << "\nTimeout=3\n";
    }
    std::string queue() const { return dir_ / "state/tervak/record-queue"; }
    // One file stands for one waiting run, whatever its number of units: after 250 calls of
    // `queue_put` this gives 250.
    size_t queued() const
    {
        std::vector<std::string> files;
        std::string error;
        record::queue_files(queue(), &files, &error);
        return files.size();
    }
    // Asks through the server object, not through the settings file, so it still works when a test
    // has given the program wrong credentials. A failing statement fails the test without ending
    // it, and the server's message is returned in place of rows.
    std::string query(const std::string& sql) const
    {
        bool ok = false;
        const std::string out = server->query(sql, &ok);
        EXPECT_TRUE(ok) << out;
        return out;
    }
    // Polls up to 6000 times with 20 ms between, so it gives up after 120 s plus the time of the
    // queries. `want` must equal the whole output. It calls the server directly rather than
    // `query`, so a statement that fails on the way counts as "not yet" and does not fail the
    // test.
    bool wait_for(const std::string& sql, const std::string& want)
    {
        for (int i = 0; i < 6000; ++i) {
            if (server->query(sql) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<PgServer> server;
};

TEST_F(PlantRecordTest, ARunsRowsEqualItsJsonReport)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(2, unit_image(2, 1800));
    start_machine();
    const Finished r = run({"download", "--port", device(), "--erase-eeprom", "--machine", "SN-0042", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["machine"], "SN-0042");
    EXPECT_EQ(report["shared_record"], "sent") << r.err;
    // The one thing said: this login made the tables, so it owns them.
    EXPECT_EQ(r.err.rfind("tervak-cli: warning: this PC's database login made the shared record's tables and owns "
                          "them", 0),
              0u)
        << r.err;
    // Exactly one line end: together with the check above, this shows that the ownership warning
    // is the whole of stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(queued(), 0u);

    std::string want = report["run_id"].get<std::string>() + "|" + report["started"].get<std::string>() + "|" +
                       report["host"].get<std::string>() + "|tervak-cli|" + report["version"].get<std::string>() +
                       "|" + report["port"].get<std::string>() + "|" + report["device"].get<std::string>() +
                       "|SN-0042|" + report["eeprom"]["result"].get<std::string>() + "|" +
                       report["outcome"].get<std::string>() + "|" + std::to_string(r.status);
    std::string columns;
    // Values and column names grow in the same loop, so they stay in step whatever order the keys
    // come in. With keys a=1 and b=2, `want` gains "|1|2" and the SELECT gains ", a, b". The
    // report's keys are used as column names, so renaming one without the other makes the query
    // fail.
    for (const auto& [key, value] : report["statistics"].items()) {
        want += "|" + std::to_string(value.get<int>());
        columns += ", " + key;
    }
    // The start time is formatted in SQL into the report's own form, so that the row can be
    // compared as one string.
    EXPECT_EQ(query("SELECT run_id, to_char(started_utc, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), host, program, "
                    "program_version, port, device, machine, eeprom_erase, outcome, exit_status" + columns +
                    " FROM tervak_run"),
              want);

    const std::vector<std::string> units = lines_of(query(
        "SELECT unit, unit_order, file_path, sha256, byte_count, unit_result, status_text, status_code, seconds "
        "FROM tervak_unit ORDER BY unit_order"));
    ASSERT_EQ(units.size(), report["units"].size());
    for (size_t i = 0; i < units.size(); ++i) {
        const json& u = report["units"][i];
        const std::string line = units[i];
        // Seconds are the last column and are split off to be compared as a number, since the same
        // value may be written differently by the database and by the report: 1.50 and 1.5 are
        // equal as doubles but not as text.
        const size_t last = line.rfind('|');
        // `unit_order` counts from 0 in the report's order, which is why the index `i` serves as
        // the expected value. The `/` binds tighter than `+`, so the file's path is complete
        // before the text around it is joined on.
        EXPECT_EQ(line.substr(0, last),
                  u["unit"].get<std::string>() + "|" + std::to_string(i) + "|" + dir_ / u["file"].get<std::string>() +
                      "|" + u["sha256"].get<std::string>() + "|" + std::to_string(u["bytes"].get<int>()) + "|" +
                      u["result"].get<std::string>() + "|" + u["status"].get<std::string>() + "|" +
                      std::to_string(u["status_code"].get<int>()));
        EXPECT_EQ(std::stod(line.substr(last + 1)), u["seconds"].get<double>()) << line;
    }
    // The history line is the same run.
    const json line = json::parse(lines_of(slurp(dir_ / "state/tervak/history.jsonl")).at(0));
    EXPECT_EQ(line["run_id"], report["run_id"]);
    EXPECT_EQ(line["machine"], "SN-0042");
    EXPECT_EQ(schema_errors(dir_, "download", r.out), "");
    EXPECT_EQ(schema_errors(dir_, "history_line", slurp(dir_ / "state/tervak/history.jsonl"), true), "");
}

TEST_F(PlantRecordTest, ARunsReleaseIsInItsRow)
{
    write_unit(0, unit_image(0, 1500));
    const Finished made = run({"release", "make", dir_.path(), "--name", "M7 main", "--version", "4.12"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The release is made over the directory first, so that the download that follows finds it
    // there and can report a verdict on it.
    start_machine();
    const Finished r = run({"download", "--port", device(), "--machine", "SN-0043", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json report = json::parse(r.out);
    ASSERT_EQ(report["release"]["verdict"], "unsigned") << r.out;
    EXPECT_EQ(report["shared_record"], "sent") << r.err;
    // Unsigned: no signer, stored as NULL.
    EXPECT_EQ(query("SELECT release_name || '|' || release_version || '|' || coalesce(release_signed_by, 'NULL') "
                    "FROM tervak_run"),
              "M7 main|4.12|NULL");
}

TEST_F(PlantRecordTest, EightWorkersWriteAtOnce)
{
    write_unit(0, unit_image(0, 2000));
    std::vector<std::unique_ptr<sim::Machine>> machines;
    std::vector<std::string> args = {"download"};
    std::vector<std::string> want;
    for (int i = 0; i < 8; ++i) {
        machines.push_back(std::make_unique<sim::Machine>(fast_options()));
        std::string error;
        ASSERT_TRUE(machines.back()->start(&error)) << error;
        const std::string serial = "LINE-" + std::to_string(i + 1);
        // Each serial number follows the port it belongs to. The report is expected in this same
        // order, LINE-1 to LINE-8, however the workers finish.
        args.insert(args.end(), {"--port", machines.back()->device(), "--machine", serial});
        want.push_back(serial + "|" + machines.back()->device());
    }
    args.push_back("--json");
    const Finished r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(schema_errors(dir_, "fleet", r.out), "");
    const json report = json::parse(r.out);
    ASSERT_EQ(report["machines"].size(), 8u);
    std::vector<std::string> ids;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(report["machines"][i]["machine"], "LINE-" + std::to_string(i + 1));
        EXPECT_EQ(report["machines"][i]["shared_record"], "sent") << report["machines"][i]["messages"].dump();
        ids.push_back(report["machines"][i]["run_id"]);
    }
    // The order in which eight workers insert is not fixed, so both sides are sorted before they
    // are compared place by place.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines_of(query("SELECT machine || '|' || device FROM tervak_run ORDER BY 1")), want);
    std::sort(ids.begin(), ids.end());
    // One unit was written, so each run must have one unit row. Comparing the full lists catches a
    // missing row, a doubled row and a row under the wrong run.
    EXPECT_EQ(lines_of(query("SELECT run_id FROM tervak_unit ORDER BY 1")), ids);
    EXPECT_EQ(queued(), 0u);
    for (auto& m : machines)
        m->stop();
}

TEST_F(PlantRecordTest, TheServerStoppedBeforeARunThenSyncedExactlyOnce)
{
    write_unit(1, unit_image(1, 1500));
    start_machine();
    // Stopped before the first run, so the shared record has no tables yet either; they too come
    // into being only after the restart.
    ASSERT_TRUE(server->stop());
    const Finished r = run({"download", "--port", device(), "--machine", "SN-7", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["shared_record"], "queued");
    EXPECT_EQ(schema_errors(dir_, "download", r.out), "");
    EXPECT_NE(r.err.find("warning: the run is not in the shared record yet: cannot connect"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("history --sync"), std::string::npos) << r.err;
    ASSERT_EQ(report["messages"].size(), 1u);
    EXPECT_EQ(queued(), 1u);

    ASSERT_TRUE(server->start()) << server->error();
    // Listing must count the waiting run without sending it: `waiting` is 1 here, and the sync
    // below still has 1 run to send and finds 0 there already.
    const Finished listed = run({"history", "--json"});
    EXPECT_EQ(json::parse(listed.out)["waiting"], 1);
    EXPECT_EQ(schema_errors(dir_, "history_shared", listed.out), "");
    EXPECT_NE(listed.err.find("1 run of this PC is not in the shared record yet"), std::string::npos) << listed.err;
    Finished sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find("1 run sent to the shared record, 0 were there already, 0 still waiting"),
              std::string::npos)
        << sync.out;
    EXPECT_EQ(query("SELECT run_id, machine FROM tervak_run"), report["run_id"].get<std::string>() + "|SN-7");
    // A second sync finds an empty queue. The counts below show that repeating the command adds
    // neither a run nor a unit.
    sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0);
    EXPECT_NE(sync.out.find("No runs waiting"), std::string::npos) << sync.out;
    EXPECT_EQ(query("SELECT count(*) FROM tervak_run"), "1");
    EXPECT_EQ(query("SELECT count(*) FROM tervak_unit"), "1");
}

// A database that no longer answers: the run ends all the same, the record
// waits, and goes once the database is back.
TEST_F(PlantRecordTest, AHangingServerDoesNotHoldTheRun)
{
    write_unit(0, unit_image(0, 1000));
    start_machine();
    ASSERT_TRUE(run({"history", "--sync"}).status == 0);
    ASSERT_TRUE(server->freeze());
    // The limit of 120 lies far above the Timeout of 3 in the settings, so reaching it means the
    // run is stuck and not merely slow.
    const Finished r = run({"download", "--port", device(), "--machine", "SN-8", "--json"}, 120);
    ASSERT_TRUE(r.exited) << "the run hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["shared_record"], "queued");
    EXPECT_NE(r.err.find("not in the shared record yet"), std::string::npos) << r.err;
    ASSERT_TRUE(server->thaw());
    const Finished sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_EQ(query("SELECT machine FROM tervak_run"), "SN-8");
}

// With several ports each worker sends its own run. A database that hangs
// for longer than a worker's command waits for a silent worker (30 s) must
// not turn the workers into failures: they tell the command they live.
TEST_F(PlantRecordTest, AHangingServerDoesNotMakeTheWorkersFailures)
{
    // Replaces the fixture's Timeout of 3. With 3 a worker would give up on the database long
    // before the 30 s of silence are over, and the test would pass without proving anything; 34
    // makes one wait outlast them.
    std::ofstream(dir_ / "config/Velmora/Download.conf", std::ios::trunc)
        << "[Record]\nConnection=\"" << server->connection() << "\"\nCredentials=" << server->credentials()
        << "\nTimeout=34\n";
    write_unit(0, unit_image(0, 1000));
    sim::Machine second(fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;
    start_machine();
    ASSERT_TRUE(server->freeze());
    const Finished r = run({"download", "--port", device(), "--machine", "F-1", "--port", second.device(),
                            "--machine", "F-2", "--json"},
                           300);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["outcome"], "success");
    for (const json& m : report["machines"]) {
        EXPECT_EQ(m["outcome"], "success") << m.dump();
        EXPECT_EQ(m["shared_record"], "queued") << m.dump();
    }
    second.stop();
    ASSERT_TRUE(server->thaw());
}

// A lock on the units' table stops the send at a known place, so the kill does not depend on
// timing. The order matters: one run is synced first so that the table exists, 250 more are
// queued, the lock is taken, the sender is seen waiting for it, and only then is it killed.
// Afterwards the lock is released and a fresh sync must deliver everything once.
TEST_F(PlantRecordTest, TervakKilledInTheMiddleOfASendLosesNothingAndDuplicatesNothing)
{
    // Runs made earlier, waiting in the queue; the tables made by a first send.
    std::vector<std::string> ids;
    // Puts runs straight into the queue, with no download. Machine names restart at Q-0 on each
    // call, so only `run_id` tells the runs apart; `ids` gathers them over both calls, 1 + 250 =
    // 251.
    const auto queue_runs = [&](int count) {
        for (int i = 0; i < count; ++i) {
            record::RunRecord run;
            run.run_id = record::new_run_id();
            run.time = "2026-05-01T10:00:00Z";
            run.version = "2.6.0";
            run.program = "tervak-cli";
            run.host = "pc";
            run.port = "COM1";
            run.device = "/dev/ttyUSB0";
            run.machine = "Q-" + std::to_string(i);
            run.outcome = "success";
            run.units.push_back({.unit = "RAX", .file = "/fw/RAX.HEX", .sha256 = std::string(64, 'a'),
                                 .result = "succeeded", .status = "SUCCESSFULLY DONE", .status_code = 3, .cause = "",
                                 .bytes = 100, .bytes_confirmed = 100, .seconds = 1});
            std::string error;
            ASSERT_TRUE(record::queue_put(queue(), run, &error)) << error;
            ids.push_back(run.run_id);
        }
    };
    queue_runs(1);
    ASSERT_EQ(run({"history", "--sync"}).status, 0);
    queue_runs(250);

    // The units' table held: the send stops in its first transaction.
    std::thread holder([this] {
        server->query("BEGIN; LOCK TABLE tervak_unit IN EXCLUSIVE MODE; SELECT pg_sleep(600); COMMIT;");
    });
    // The sender may start only once the lock is granted; otherwise it could finish its inserts
    // first and never block.
    ASSERT_TRUE(wait_for("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                         "WHERE c.relname = 'tervak_unit' AND l.mode = 'ExclusiveLock' AND l.granted",
                         "1"));
    CliProcess sender({"history", "--sync"}, dir_.path(), env());
    // The result is kept and asserted only after `holder.join()`, because leaving the test with
    // the thread still joinable would end the whole test program.
    const bool blocked = wait_for("SELECT count(*) > 0 FROM pg_stat_activity WHERE usename = 'tervak' "
                                  "AND wait_event_type = 'Lock'",
                                  "t");
    sender.signal(SIGKILL);
    const Finished killed = sender.wait();
    // Cancelling the sleep aborts the holder's transaction, which frees the table and lets the
    // thread return. This statement contains the searched text itself, so it leaves out its own
    // backend, or it could cancel itself.
    query("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' "
          "AND pid <> pg_backend_pid()");
    holder.join();
    ASSERT_TRUE(blocked) << "the send never waited for the table";
    EXPECT_FALSE(killed.exited);
    // Nothing was committed, so each run's file must still be there: a file may go only after the
    // server has taken its run.
    EXPECT_EQ(queued(), 250u);

    const Finished sync = run({"history", "--sync"});
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
    // "0 were there already" shows that the killed send left no committed rows behind.
    EXPECT_NE(sync.out.find("250 runs sent to the shared record, 0 were there already"), std::string::npos)
        << sync.out;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(lines_of(query("SELECT run_id FROM tervak_run ORDER BY 1")), ids);
    EXPECT_EQ(query("SELECT count(*) FROM tervak_unit"), "251");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(PlantRecordTest, AWrongPasswordIsAClearWarningAndThePasswordIsNeverShown)
{
    const std::string wrong = "Wr0ng-Pa55;word";
    // Replaces the settings SetUp wrote; the server itself keeps its real password.
    set_up_record(server->credentials(wrong));
    write_unit(0, unit_image(0, 1200));
    start_machine();
    const Finished r = run({"download", "--port", device(), "--machine", "SN-9", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["shared_record"], "queued");
    EXPECT_NE(r.err.find("password authentication failed for user \"tervak\""), std::string::npos) << r.err;
    const Finished sync = run({"history", "--sync"});
    // The same refused login leaves the download's status at 0, since the machine was loaded, but
    // fails the sync, whose only work is the record.
    EXPECT_EQ(sync.status, 1);
    const Finished listed = run({"history", "--json"});
    EXPECT_NE(listed.err.find("the shared record cannot be read"), std::string::npos) << listed.err;
    // Nowhere: not in any output, nor in any file the program wrote.
    for (const std::string& text : {r.out, r.err, sync.out, sync.err, listed.out, listed.err})
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    // The queue and the history both lie under `state`, so the run waiting because of the refused
    // login is searched as well. The settings directory is left out, as the credentials are
    // written there on purpose.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "state")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(slurp(entry.path()).find(wrong), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(query("SELECT count(*) FROM pg_tables WHERE tablename = 'tervak_run'"), "0");
}

TEST_F(PlantRecordTest, HistoryMachineFindsTheRunsOfEveryPc)
{
    write_unit(0, unit_image(0, 1000));
    start_machine();
    for (const char* serial : {"A-1", "B-2", "A-1"})
        ASSERT_EQ(run({"download", "--port", device(), "--machine", serial}).status, 0);
    // A run of another PC, in the record only.
    query("INSERT INTO tervak_run SELECT '00000000-0000-4000-8000-000000000001', '2031-01-01 08:00:00', 'other-pc', "
          "program, program_version, port, device, machine, NULL, NULL, NULL, NULL, outcome, exit_status, poll_frames, "
          "data_frames, ack_frames, nak_frames, retransmissions, line_status_errors, char_timeout_errors, "
          "frame_timeout_errors, frame_length_errors, frame_checksum_errors FROM tervak_run WHERE machine = 'A-1' "
          "LIMIT 1");

    Finished listed = run({"history", "--machine", "A-1"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = lines_of(listed.out);
    int runs = 0;
    // A line that does not begin with two spaces opens a run; the indented ones are its details.
    // Two downloads for A-1 and the copied row make 3.
    for (const std::string& line : lines)
        if (line.rfind("  ", 0) != 0) {
            ++runs;
            EXPECT_NE(line.find("  machine A-1"), std::string::npos) << line;
        }
    EXPECT_EQ(runs, 3);
    EXPECT_NE(lines.back().find("other-pc"), std::string::npos) << "the latest last:\n" << listed.out;

    // Only the copied row starts in 2031, so the date filter must drop this PC's two A-1 runs.
    listed = run({"history", "--machine", "A-1", "--since", "2031-01-01", "--json"});
    const json j = json::parse(listed.out);
    EXPECT_EQ(j["source"], "shared record");
    ASSERT_EQ(j["runs"].size(), 1u);
    EXPECT_EQ(j["runs"][0]["host"], "other-pc");
    EXPECT_EQ(schema_errors(dir_, "history_shared", listed.out), "");

    // The record down: this PC's own history, filtered the same way.
    ASSERT_TRUE(server->stop());
    listed = run({"history", "--machine", "B-2"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.err.find("this PC's history follows"), std::string::npos) << listed.err;
    EXPECT_EQ(lines_of(listed.out).size(), 3u) << listed.out;  // the run, its release, its unit
    EXPECT_NE(listed.out.find("machine B-2"), std::string::npos) << listed.out;
}

TEST_F(PlantRecordTest, WhereTheSiteRequiresTheSerialNumberARunWithoutOneIsRefused)
{
    // The site's settings lie in a directory apart from the user's, whose file SetUp has already
    // written without this rule.
    fs::create_directories(dir_ / "system-config/Velmora");
    std::ofstream(dir_ / "system-config/Velmora/Download.conf") << "[General]\nMachineRequired=1\n";
    write_unit(0, unit_image(0, 800));
    start_machine();
    Finished r = run({"download", "--port", device()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("this site requires the machine's serial number"), std::string::npos) << r.err;
    // The refusal must come before any traffic: the simulated machine has not been polled even
    // once.
    EXPECT_EQ(machine().counters().polls, 0u) << "nothing was sent";
    // With several ports, the one without names itself.
    sim::Machine second(fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;
    // One port without a serial number refuses the whole command, including the first port, which
    // has one. The single history line at the end confirms that the first port was not run here.
    r = run({"download", "--port", device(), "--machine", "A", "--port", second.device()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("for " + second.device()), std::string::npos) << r.err;
    second.stop();
    r = run({"download", "--port", device(), "--machine", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> history = lines_of(slurp(dir_ / "state/tervak/history.jsonl"));
    ASSERT_EQ(history.size(), 1u) << "the refused runs are no runs";
    EXPECT_EQ(json::parse(history[0])["machine"], "A");
}

}  // namespace
}  // namespace clitest
