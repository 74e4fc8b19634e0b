// The shared record in a real PostgreSQL server that each test starts for
// itself, through unixODBC and PostgreSQL's ODBC driver: the rows equal the
// runs, a run sent twice is stored once, a server that crashes in the middle
// of a send loses nothing and duplicates nothing, senders at the same time,
// a value the database refuses, the rights the plant's guide gives, wrong
// credentials, and a server that hangs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "record/queue.h"
#include "record/sync.h"
#include "record_fixture.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using tvtest::PgServer;

class SharedRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rectest::start_server(TERVAK_PG_TEMPLATE, 20, &server, &queue, &config);
    }
    void TearDown() override
    {
        if (server)
            server->thaw();
        rectest::wait_for_abandoned_sends();
    }

    record::SyncReport sync(const std::string& dir, double budget = 0)
    {
        record::SyncRequest request;
        request.config = config;
        request.dir = dir;
        request.budget = budget;
        return record::sync_queue(request);
    }
    record::SyncReport sync() { return sync(queue); }

    std::vector<record::RunRecord> put(int count, int first = 0, const std::string& dir = {})
    {
        std::vector<record::RunRecord> runs;
        for (int n = first; n < first + count; ++n) {
            runs.push_back(rectest::sample_run(n, "M-" + std::to_string(n % 3)));
            std::string error;
            EXPECT_TRUE(record::queue_put(dir.empty() ? queue : dir, runs.back(), &error)) << error;
        }
        return runs;
    }
    int rows(const std::string& table, const std::string& where = "TRUE")
    {
        bool ok = false;
        const std::string n = server->query("SELECT count(*) FROM " + table + " WHERE " + where, &ok);
        EXPECT_TRUE(ok) << n;
        return ok ? std::stoi(n) : -1;
    }
    // Each run once, with its units, and nothing else.
    void expect_stored_once(const std::vector<record::RunRecord>& runs)
    {
        std::vector<std::string> want_runs, want_units;
        for (const record::RunRecord& run : runs) {
            want_runs.push_back(run.run_id);
            want_units.push_back(run.run_id + "|" + std::to_string(run.units.size()));
        }
        std::sort(want_runs.begin(), want_runs.end());
        std::sort(want_units.begin(), want_units.end());
        auto lines = [this](const std::string& sql) {
            std::vector<std::string> out;
            std::istringstream text(server->query(sql));
            for (std::string line; std::getline(text, line);)
                out.push_back(line);
            return out;
        };
        EXPECT_EQ(lines("SELECT run_id FROM tervak_run ORDER BY run_id"), want_runs);
        EXPECT_EQ(lines("SELECT run_id || '|' || count(*) FROM tervak_unit GROUP BY run_id ORDER BY 1"), want_units);
    }
    size_t queued(const std::string& dir = {})
    {
        std::vector<std::string> files;
        std::string error;
        EXPECT_TRUE(record::queue_files(dir.empty() ? queue : dir, &files, &error)) << error;
        return files.size();
    }
    // Polls `sql` until it answers `want` (bounded only against a hang).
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
    std::string queue;
    record::SharedConfig config;
};

TEST_F(SharedRecordTest, TheTablesAreMadeAndTheRowsAreTheRunsFieldForField)
{
    std::vector<record::RunRecord> runs = put(3);
    runs[0].host = "Prüfstand-3 ★";  // UTF-8 beyond Latin-1
    runs[0].release_name = "Spring line";
    runs[0].release_version = "4.12";
    runs[0].release_signed_by = "R. Engineer";
    runs[1].machine.clear();
    runs[1].units[0].sha256.clear();
    runs[1].units[0].status_code = -1;
    runs[2].eeprom = true;
    runs[2].eeprom_result = "failed";
    runs[2].outcome = "error";
    runs[2].exit_status = 1;
    std::string error;
    for (const record::RunRecord& run : runs)
        ASSERT_TRUE(record::queue_put(queue, run, &error)) << error;

    const record::SyncReport report = sync();
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(report.already, 0);
    EXPECT_EQ(report.left, 0);
    EXPECT_EQ(queued(), 0u) << "sent runs leave the queue";
    expect_stored_once(runs);

    // What SQL sees, read without our code: UTC times without a zone, NULLs
    // where nothing is known.
    EXPECT_EQ(server->query("SELECT data_type FROM information_schema.columns WHERE table_name = 'tervak_run' "
                            "AND column_name = 'started_utc'"),
              "timestamp without time zone");
    EXPECT_EQ(server->query("SELECT to_char(started_utc, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), host, machine, "
                            "release_version, exit_status, poll_frames, frame_checksum_errors FROM tervak_run "
                            "WHERE run_id = '" + runs[0].run_id + "'"),
              runs[0].time + "|Prüfstand-3 ★|M-0|4.12|0|0|9");
    EXPECT_EQ(server->query("SELECT machine IS NULL, eeprom_erase IS NULL, release_name IS NULL FROM tervak_run "
                            "WHERE run_id = '" + runs[1].run_id + "'"),
              "t|t|t");
    EXPECT_EQ(server->query("SELECT sha256 IS NULL, status_code IS NULL, unit_order FROM tervak_unit WHERE run_id = '" +
                            runs[1].run_id + "' AND unit = 'RAX'"),
              "t|t|0");

    // And back through the record, newest last.
    std::vector<record::RunRecord> found;
    record::RecordQuery query;
    query.count = 10;
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    ASSERT_EQ(found.size(), 3u);
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    for (size_t i = 0; i < runs.size(); ++i)
        rectest::expect_same(found[i], runs[i]);
}

TEST_F(SharedRecordTest, TheLatestRunsOfAMachineSinceADate)
{
    const std::vector<record::RunRecord> runs = put(30);
    ASSERT_EQ(sync().sent, 30);
    std::vector<record::RunRecord> found;
    std::string error;
    record::RecordQuery query;
    query.machine = "M-2";
    // Run n starts on March 1 + n % 28, so from run 11's time on come runs
    // 11 to 27; of them M-2's are 11, 14 ... 26, the latest four 17 to 26.
    query.since = runs[11].time;
    query.count = 4;
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    ASSERT_EQ(found.size(), 4u);
    const int want[] = {17, 20, 23, 26};
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].run_id, runs[static_cast<size_t>(want[i])].run_id) << i;
    query.machine = "M-9";
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    EXPECT_TRUE(found.empty());
}

// What a crash of Tervak between the commit and the removal of the file
// leaves behind: the run both in the record and in the queue.
TEST_F(SharedRecordTest, ARunSentAgainIsStoredOnce)
{
    const std::vector<record::RunRecord> runs = put(3);
    const std::string file = queue + "/" + runs[1].run_id + ".json";
    const std::string kept = server->dir() + "/kept.json";
    fs::copy_file(file, kept);
    ASSERT_EQ(sync().sent, 3);
    fs::copy_file(kept, file);
    const record::SyncReport again = sync();
    EXPECT_EQ(again.problem, "");
    EXPECT_EQ(again.sent, 0);
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(queued(), 0u);
    expect_stored_once(runs);
}

TEST_F(SharedRecordTest, AServerCrashInTheMiddleOfASendLosesNothingAndDuplicatesNothing)
{
    // 100 runs in the record, 50 of them still queued as a crash of Tervak
    // would leave them, and 150 new ones: three transactions to send.
    std::vector<record::RunRecord> runs = put(100);
    std::vector<std::string> copies;
    for (int i = 0; i < 50; ++i) {
        const std::string file = queue + "/" + runs[static_cast<size_t>(i) * 2].run_id + ".json";
        copies.push_back(server->dir() + "/" + std::to_string(i) + ".copy");
        fs::copy_file(file, copies.back());
    }
    ASSERT_EQ(sync().sent, 100);
    for (int i = 0; i < 50; ++i)
        fs::rename(copies[static_cast<size_t>(i)], queue + "/" + runs[static_cast<size_t>(i) * 2].run_id + ".json");
    const std::vector<record::RunRecord> more = put(150, 100);
    runs.insert(runs.end(), more.begin(), more.end());

    // The plant's administrator holds the units' table: the send stops in
    // the middle of its first transaction, a run stored, its units not.
    std::thread holder([this] {
        server->query("BEGIN; LOCK TABLE tervak_unit IN EXCLUSIVE MODE; SELECT pg_sleep(600); COMMIT;");
    });
    ASSERT_TRUE(wait_for("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                         "WHERE c.relname = 'tervak_unit' AND l.mode = 'ExclusiveLock' AND l.granted",
                         "1"));
    record::SyncReport report;
    std::thread sender([&] { report = sync(); });
    const bool blocked = wait_for("SELECT count(*) > 0 FROM pg_stat_activity WHERE usename = 'tervak' "
                                  "AND wait_event_type = 'Lock'",
                                  "t");
    ASSERT_TRUE(server->crash());
    sender.join();
    holder.join();
    ASSERT_TRUE(blocked) << "the send never waited for the table";
    EXPECT_NE(report.problem, "");
    EXPECT_EQ(report.sent, 0);
    EXPECT_EQ(report.left, 200);
    EXPECT_EQ(queued(), 200u) << "nothing that was not committed leaves the queue";

    ASSERT_TRUE(server->start()) << server->error();
    const record::SyncReport after = sync();
    EXPECT_EQ(after.problem, "");
    EXPECT_EQ(after.sent, 150);
    EXPECT_EQ(after.already, 50);
    EXPECT_EQ(queued(), 0u);
    expect_stored_once(runs);
}

// Eight PCs at once on an empty database: each makes the tables if it sees
// none, and twenty runs are in every queue (a queue copied from one PC to
// the others), which the record must take once.
TEST_F(SharedRecordTest, EightSendersAtOnceStoreEveryRunOnce)
{
    std::vector<record::RunRecord> runs = put(20, 0, server->dir() + "/common");
    std::vector<std::string> dirs;
    for (int pc = 0; pc < 8; ++pc) {
        dirs.push_back(server->dir() + "/pc" + std::to_string(pc));
        const std::vector<record::RunRecord> own = put(20, 100 + pc * 20, dirs.back());
        runs.insert(runs.end(), own.begin(), own.end());
        for (const auto& entry : fs::directory_iterator(server->dir() + "/common"))
            fs::copy_file(entry.path(), dirs.back() + "/" + entry.path().filename().string());
    }
    std::vector<record::SyncReport> reports(8);
    std::vector<std::thread> senders;
    for (int pc = 0; pc < 8; ++pc)
        senders.emplace_back([&, pc] { reports[static_cast<size_t>(pc)] = sync(dirs[static_cast<size_t>(pc)]); });
    for (std::thread& t : senders)
        t.join();
    int sent = 0, already = 0;
    for (int pc = 0; pc < 8; ++pc) {
        const record::SyncReport& r = reports[static_cast<size_t>(pc)];
        EXPECT_EQ(r.problem, "") << pc;
        EXPECT_EQ(r.sent + r.already, 40) << pc;
        EXPECT_EQ(queued(dirs[static_cast<size_t>(pc)]), 0u) << pc;
        sent += r.sent;
        already += r.already;
    }
    EXPECT_EQ(sent, 180);
    EXPECT_EQ(already, 140);
    expect_stored_once(runs);
}

TEST_F(SharedRecordTest, ARunTheDatabaseRefusesIsSetAsideAndTheOthersAreSent)
{
    ASSERT_EQ((put(1), sync().sent), 1);  // the tables
    bool ok = false;
    server->query("ALTER TABLE tervak_run ADD CONSTRAINT machine_known CHECK (machine <> 'SCRAPPED')", &ok);
    ASSERT_TRUE(ok);
    const std::vector<record::RunRecord> good = put(4, 10);
    record::RunRecord refused = rectest::sample_run(20, "SCRAPPED");
    std::string error;
    ASSERT_TRUE(record::queue_put(queue, refused, &error)) << error;

    const record::SyncReport report = sync();
    EXPECT_EQ(report.sent, 4);
    EXPECT_EQ(report.left, 0);
    EXPECT_EQ(report.damaged, 1);
    EXPECT_NE(report.problem.find(refused.run_id), std::string::npos) << report.problem;
    EXPECT_NE(report.problem.find("machine_known"), std::string::npos) << report.problem;
    EXPECT_TRUE(fs::exists(queue + "/" + refused.run_id + ".json.refused")) << "kept for a person, never lost";
    EXPECT_EQ(rows("tervak_run"), 5);
    EXPECT_EQ(rows("tervak_run", "machine = 'SCRAPPED'"), 0);
}

// docs/plant-record.md: the tables made by the plant's administrator, and a
// role that may only read and add rows.
TEST_F(SharedRecordTest, TheRightsThePlantGuideGivesAreEnough)
{
    std::ifstream guide(std::string(TERVAK_SOURCE_DIR) + "/docs/plant-record.md");
    ASSERT_TRUE(guide) << "docs/plant-record.md";
    std::string sql, line;
    bool inside = false;
    while (std::getline(guide, line)) {
        if (line == "```sql") {
            inside = true;
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            sql += line + "\n";
        }
    }
    ASSERT_NE(sql.find("CREATE TABLE tervak_run"), std::string::npos);
    // The guide's role and password, for this server.
    sql = std::regex_replace(sql, std::regex("CHANGE-ME"), "line-pw");
    bool ok = false;
    const std::string out = server->query(sql, &ok);
    ASSERT_TRUE(ok) << out;

    std::ofstream(server->dir() + "/line.cred") << "UID=tervak_line\nPWD=line-pw\n";
    fs::permissions(server->dir() + "/line.cred", fs::perms::owner_read | fs::perms::owner_write);
    config.credentials = server->dir() + "/line.cred";
    const std::vector<record::RunRecord> runs = put(3);
    const record::SyncReport report = sync();
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.sent, 3);
    expect_stored_once(runs);
    std::vector<record::RunRecord> found;
    std::string error;
    EXPECT_TRUE(record::find_shared(config, {"M-1", "", 10}, &found, &error)) << error;
    EXPECT_EQ(found.size(), 1u);
    // The role can neither change nor remove what is recorded.
    server->query("SET ROLE tervak_line; DELETE FROM tervak_run", &ok);
    EXPECT_FALSE(ok);

    // The guide's tables are those Tervak makes itself where it may.
    server->query("CREATE DATABASE plant2 OWNER tervak", &ok);
    ASSERT_TRUE(ok);
    config.connection = std::regex_replace(server->connection(), std::regex("Database=plant"), "Database=plant2");
    config.credentials = server->credentials();
    put(1, 50);
    ASSERT_EQ(sync().sent, 1);
    const std::string columns =
        "SELECT table_name, column_name, data_type, character_maximum_length, is_nullable "
        "FROM information_schema.columns WHERE table_name IN ('tervak_run', 'tervak_unit') "
        "ORDER BY table_name, ordinal_position";
    const std::string keys =
        "SELECT tc.table_name, tc.constraint_type, kcu.column_name FROM information_schema.table_constraints tc "
        "JOIN information_schema.key_column_usage kcu ON kcu.constraint_name = tc.constraint_name "
        "WHERE tc.table_name IN ('tervak_run', 'tervak_unit') ORDER BY 1, 2, 3";
    const std::string index = "SELECT indexdef FROM pg_indexes WHERE indexname = 'tervak_run_machine'";
    for (const std::string& sql_text : {columns, keys, index}) {
        const std::string guide_made = server->query(sql_text);
        EXPECT_NE(guide_made, "");
        EXPECT_EQ(guide_made, server->query(sql_text, nullptr, "plant2"));
    }
}

TEST_F(SharedRecordTest, WrongCredentialsOrConnectionAreClearAndShowNoPassword)
{
    put(2);
    struct Case {
        const char* what;
        std::string connection;
        std::string password;
        std::string expected;
    };
    const Case cases[] = {
        {"wrong password", server->connection(), "Wr0ng;pass", "password authentication failed"},
        {"no such database", "Driver={PostgreSQL Unicode};Servername=" + server->socket_dir() + ";Port=5432;Database=nope",
         PgServer::PASSWORD, "database \"nope\" does not exist"},
        {"no such DSN", "DSN=no-such-dsn", PgServer::PASSWORD, "IM002"},
        {"no such driver", "Driver={No Such Driver};Servername=x", PgServer::PASSWORD, "01000"},
    };
    for (const Case& c : cases) {
        config.connection = c.connection;
        config.credentials = server->credentials(c.password);
        const record::SyncReport report = sync();
        EXPECT_EQ(report.left, 2) << c.what;
        EXPECT_NE(report.problem.find("cannot connect to the shared record"), std::string::npos) << report.problem;
        EXPECT_NE(report.problem.find(c.expected), std::string::npos) << c.what << ": " << report.problem;
        EXPECT_EQ(report.problem.find(c.password), std::string::npos) << c.what << ": " << report.problem;
    }
    EXPECT_EQ(queued(), 2u);
}

// The server stops answering (every process of it stopped): the send gives
// up within its time-out, the runs stay queued and go once it answers again.
TEST_F(SharedRecordTest, AServerThatHangsHoldsTheSendNoLongerThanItsTimeOut)
{
    ASSERT_EQ((put(1), sync().sent), 1);
    const std::vector<record::RunRecord> runs = put(3, 1);
    config.timeout = 2;
    ASSERT_TRUE(server->freeze());
    const record::SyncReport report = sync(queue, 2);
    EXPECT_EQ(report.sent, 0);
    EXPECT_EQ(report.left, 3);
    EXPECT_NE(report.problem, "");
    ASSERT_TRUE(server->thaw());
    rectest::wait_for_abandoned_sends();
    config.timeout = 20;
    const record::SyncReport after = sync();
    EXPECT_EQ(after.problem, "");
    EXPECT_EQ(after.left, 0);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(rows("tervak_run"), 4);
}

}  // namespace
