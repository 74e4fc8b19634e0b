// The shared record seen as a database engineer sees it, against a real
// PostgreSQL server each test starts: what a slow link lets through is
// reported as it happened, the login's rights and an unencrypted link are
// warned about, SSL is required and verified, tables of the wrong shape are
// refused with the ALTER TABLE that mends them, history reads only the rows
// it shows, simulated runs are told apart, and a batch stores nothing twice.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "record/queue.h"
#include "record/record_schema.h"
#include "record/sync.h"
#include "record_fixture.h"
#include "support/delay_proxy.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using tvtest::PgServer;

// An IPv4 address of this machine other than the loopback's: "" when none.
std::string network_address()
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return {};
    std::string found;
    for (const ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        if ((ntohl(address.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &address, text, sizeof text))
            found = text;
    }
    freeifaddrs(all);
    return found;
}

class RecordDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rectest::start_server(TERVAK_PG_TEMPLATE, 20, &server, &queue, &config);
    }
    void TearDown() override
    {
        rectest::wait_for_abandoned_sends();
    }

    // The server again with `options`, on a port of its own (TCP when the
    // options listen on an address).
    void restart(const std::string& options)
    {
        ASSERT_TRUE(server->stop()) << server->error();
        server->set_port(tvtest::free_tcp_port());
        server->set_options(options);
        ASSERT_TRUE(server->start()) << server->error();
        config.connection = server->connection();
    }
    std::string tcp(const std::string& host, int port, const std::string& database = PgServer::DATABASE) const
    {
        return "Driver={PostgreSQL Unicode};Servername=" + host + ";Port=" + std::to_string(port) +
               ";Database=" + database;
    }

    record::SyncReport sync(double budget = 0, const std::string& first = {}, bool audit = false)
    {
        record::SyncRequest request;
        request.config = config;
        request.dir = queue;
        request.budget = budget;
        request.first = first;
        request.audit = audit;
        return record::sync_queue(request);
    }
    std::vector<record::RunRecord> put(int count, int first = 0, const std::string& machine = {})
    {
        std::vector<record::RunRecord> runs;
        for (int n = first; n < first + count; ++n) {
            runs.push_back(rectest::sample_run(n, machine.empty() ? "M-" + std::to_string(n % 3) : machine));
            std::string error;
            EXPECT_TRUE(record::queue_put(queue, runs.back(), &error)) << error;
        }
        return runs;
    }
    int rows(const std::string& table, const std::string& where = "TRUE", const std::string& database = "plant")
    {
        bool ok = false;
        const std::string n = server->query("SELECT count(*) FROM " + table + " WHERE " + where, &ok, database);
        EXPECT_TRUE(ok) << n;
        return ok ? std::stoi(n) : -1;
    }
    size_t queued()
    {
        std::vector<std::string> files;
        std::string error;
        EXPECT_TRUE(record::queue_files(queue, &files, &error)) << error;
        return files.size();
    }
    static bool has(const std::vector<std::string>& warnings, const std::string& part)
    {
        for (const std::string& w : warnings)
            if (w.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<PgServer> server;
    std::string queue;
    record::SharedConfig config;
};

// A plant network that adds 20 ms to every round trip, 150 runs waiting and
// a budget that may not cover them all: the run just made goes first, and
// every count the report gives is what the database and the queue hold.
TEST_F(RecordDbTest, UnderASlowLinkTheReportSaysWhatWasStored)
{
    restart("-c listen_addresses=127.0.0.1");
    tvtest::DelayProxy proxy(server->port(), 0.020);
    ASSERT_TRUE(proxy.ok());
    config.connection = tcp("127.0.0.1", proxy.port());
    put(150);
    const record::RunRecord own = put(1, 500).front();

    const record::SyncReport report = sync(3, own.run_id);
    EXPECT_TRUE(report.first_sent) << report.problem;
    EXPECT_EQ(rows("tervak_run", "run_id = '" + own.run_id + "'"), 1);
    EXPECT_EQ(report.sent, rows("tervak_run")) << "every stored run is reported, no other";
    EXPECT_EQ(static_cast<size_t>(report.left), queued());
    EXPECT_EQ(report.sent + report.left, 151);
    EXPECT_EQ(report.in_doubt, 0);
    EXPECT_EQ(report.left > 0, !report.problem.empty()) << report.problem;
}

// The caller gives up on a worker whose next batch hangs in the database
// (a trigger that sleeps): the run it had committed before is reported as
// sent, the batch under way is rolled back and stays queued.
TEST_F(RecordDbTest, AWorkerGivenUpOnHandsBackTheRunItCommitted)
{
    ASSERT_EQ((put(1, 900), sync().sent), 1);  // the tables
    bool ok = false;
    // Any statement that stores a run of machine SLOW takes 4 s.
    server->query("CREATE FUNCTION slow_machine() RETURNS trigger AS $$ BEGIN "
                  "IF EXISTS (SELECT 1 FROM new_rows WHERE machine = 'SLOW') THEN PERFORM pg_sleep(4); END IF; "
                  "RETURN NULL; END $$ LANGUAGE plpgsql; "
                  "CREATE TRIGGER slow_machine AFTER INSERT ON tervak_run REFERENCING NEW TABLE AS new_rows "
                  "FOR EACH STATEMENT EXECUTE FUNCTION slow_machine()",
                  &ok);
    ASSERT_TRUE(ok);
    put(11, 0, "SLOW");
    const record::RunRecord own = put(1, 30).front();

    const record::SyncReport report = sync(1.5, own.run_id);
    EXPECT_TRUE(report.first_sent) << report.problem;
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(report.left, 11);
    EXPECT_GE(report.in_doubt, 1) << "the batch under way";
    EXPECT_NE(report.problem.find("did not answer"), std::string::npos) << report.problem;
    rectest::wait_for_abandoned_sends();
    EXPECT_EQ(rows("tervak_run", "run_id = '" + own.run_id + "'"), 1);
    EXPECT_EQ(rows("tervak_run"), 2) << "the batch given up on is rolled back";
    EXPECT_EQ(queued(), 11u);
}

// Tables made by the line's own login, the plant guide's set-up, and the
// guide's set-up with a right too many.
TEST_F(RecordDbTest, TheLoginsRightsToRewriteTheRecordAreWarnedAbout)
{
    std::ifstream guide(std::string(TERVAK_SOURCE_DIR) + "/docs/plant-record.md");
    ASSERT_TRUE(guide);
    std::string sql, line;
    bool inside = false;
    while (std::getline(guide, line)) {
        if (line == "```sql")
            inside = true;
        else if (inside && line == "```")
            inside = false;
        else if (inside)
            sql += line + "\n";
    }
    sql = std::regex_replace(sql, std::regex("CHANGE-ME"), "line-pw");

    // The line's own login makes the tables: it owns them.
    put(2);
    const record::SyncReport own = sync(0, {}, true);
    EXPECT_EQ(own.sent, 2) << own.problem;
    EXPECT_TRUE(has(own.warnings, "made the shared record's tables and owns them")) << own.warnings.size();
    EXPECT_TRUE(has(own.warnings, "may UPDATE or DELETE runs"));
    const record::SyncReport again = sync(0, {}, true);
    EXPECT_FALSE(has(again.warnings, "owns them")) << "said when made";
    EXPECT_TRUE(has(again.warnings, "may UPDATE or DELETE runs")) << "said at each sync";

    // The guide's tables in a database of the administrator.
    bool ok = false;
    server->query("CREATE DATABASE guided", &ok, "postgres");
    ASSERT_TRUE(ok);
    const std::string out = server->query(sql, &ok, "guided");
    ASSERT_TRUE(ok) << out;
    std::ofstream(server->dir() + "/line.cred") << "UID=tervak_line\nPWD=line-pw\n";
    fs::permissions(server->dir() + "/line.cred", fs::perms::owner_read | fs::perms::owner_write);
    config.credentials = server->dir() + "/line.cred";
    config.connection = std::regex_replace(server->connection(), std::regex("Database=plant"), "Database=guided");
    put(2, 10);
    const record::SyncReport guided = sync(0, {}, true);
    EXPECT_EQ(guided.sent, 2) << guided.problem;
    EXPECT_EQ(guided.warnings, std::vector<std::string>{});
    EXPECT_EQ(server->query("SELECT DISTINCT recorded_by FROM tervak_run", nullptr, "guided"), "tervak_line")
        << "the server's own record of who stored the runs";
    EXPECT_EQ(server->query("SELECT count(*) FROM tervak_run WHERE recorded_utc > "
                            "(CURRENT_TIMESTAMP AT TIME ZONE 'UTC') - interval '10 minutes'",
                            nullptr, "guided"),
              "2");

    server->query("GRANT DELETE ON tervak_unit TO tervak_line", &ok, "guided");
    ASSERT_TRUE(ok);
    const record::SyncReport widened = sync(0, {}, true);
    EXPECT_TRUE(has(widened.warnings, "may UPDATE or DELETE runs"));
    EXPECT_FALSE(has(widened.warnings, "owns them"));
}

// A server with SSL and a certificate made here: verify-full with its root
// certificate works, with another root it does not, and a connection across
// the network without SSL gets a warning.
TEST_F(RecordDbTest, SslIsRequiredAndVerified)
{
    const std::string dir = server->dir() + "/tls";
    fs::create_directories(dir);
    auto openssl = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const tvtest::CommandResult r = tvtest::run_command(argv);
        EXPECT_EQ(r.status, 0) << r.out;
    };
    for (const std::string ca : {"root", "other"})
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Plant test " + ca,
                 "-keyout", dir + "/" + ca + ".key", "-out", dir + "/" + ca + ".crt"});
    // Another address of this machine, reached as a plant PC reaches the
    // server: across the network.
    const std::string other = network_address();
    std::ofstream(dir + "/san.ext") << "subjectAltName=IP:127.0.0.1," << (other.empty() ? "" : "IP:" + other + ",")
                                    << "DNS:localhost\n";
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=db1.plant.test", "-keyout", dir + "/server.key",
             "-out", dir + "/server.csr"});
    openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/root.crt", "-CAkey", dir + "/root.key",
             "-CAcreateserial", "-days", "2", "-extfile", dir + "/san.ext", "-out", dir + "/server.crt"});
    fs::permissions(dir + "/server.key", fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string name : {"", "/server.key", "/server.crt"})
        ASSERT_TRUE(PgServer::give_to_server(dir + name));
    if (!other.empty())
        std::ofstream(server->data_dir() + "/pg_hba.conf", std::ios::app)
            << "host all all " << other << "/32 scram-sha-256\n";
    restart("-c listen_addresses=127.0.0.1" + (other.empty() ? "" : "," + other) +
            " -c ssl=on -c ssl_cert_file=" + dir + "/server.crt -c ssl_key_file=" + dir + "/server.key");

    struct Case {
        std::string name;
        std::string host;
        std::string ssl;  // the connection string's SSL part
        bool connects;
        bool warned;
    };
    const std::string verify = ";SSLmode=verify-full;pqopt={sslrootcert=" + dir + "/root.crt}";
    std::vector<Case> cases = {
        {"verified against the server's root", "127.0.0.1", verify, true, false},
        {"another root certificate", "127.0.0.1", ";SSLmode=verify-full;pqopt={sslrootcert=" + dir + "/other.crt}",
         false, false},
        {"no SSL on this PC's own address", "127.0.0.1", ";SSLmode=disable", true, false},
    };
    if (!other.empty()) {
        cases.push_back({"no SSL across the network", other, ";SSLmode=disable", true, true});
        cases.push_back({"verified across the network", other, verify, true, false});
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.connection = tcp(c.host, server->port()) + c.ssl;
        put(1, n++);
        const record::SyncReport report = sync();
        if (c.connects) {
            EXPECT_EQ(report.problem, "");
            EXPECT_EQ(report.left, 0);
        } else {
            EXPECT_NE(report.problem.find("cannot connect to the shared record"), std::string::npos) << report.problem;
            EXPECT_NE(report.problem.find("certificate verify failed"), std::string::npos) << report.problem;
            EXPECT_EQ(report.left, 1);
        }
        EXPECT_EQ(has(report.warnings, "without encryption"), c.warned);
    }
    if (other.empty())
        GTEST_SKIP() << "this machine has no address but the loopback's: the warning across the network is not tested";
}

// Tables the administrator made in another shape: the send is refused once,
// with the column and the ALTER TABLE, the runs stay queued, and that ALTER
// TABLE makes the next send work. The server's time zone is not UTC, so a
// time with a time zone would shift.
TEST_F(RecordDbTest, TablesOfTheWrongShapeAreRefusedWithTheAlterThatMendsThem)
{
    restart("-c timezone=America/New_York");
    struct Case {
        std::string name;
        std::string change;  // what makes the table differ
        std::string column;
    };
    const Case cases[] = {
        {"missing column", "ALTER TABLE tervak_run DROP COLUMN release_signed_by", "tervak_run.release_signed_by"},
        {"table of an older version", "ALTER TABLE tervak_run DROP COLUMN simulated", "tervak_run.simulated"},
        {"narrower column", "ALTER TABLE tervak_run ALTER COLUMN machine TYPE VARCHAR(16)", "tervak_run.machine"},
        {"unit column narrower", "ALTER TABLE tervak_unit ALTER COLUMN status_text TYPE VARCHAR(20)",
         "tervak_unit.status_text"},
        {"time with a time zone", "ALTER TABLE tervak_run ALTER COLUMN started_utc TYPE timestamptz",
         "tervak_run.started_utc"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = "shape" + std::to_string(n);
        bool ok = false;
        server->query("CREATE DATABASE " + database + " OWNER tervak", &ok, "postgres");
        ASSERT_TRUE(ok);
        std::string tables;
        for (const record::TableSpec& t : record::record_tables())
            tables += record::create_table_sql(t, record::Dbms::postgresql, "timestamp") + "; ";
        const std::string made = server->query(
            tables + c.change + "; GRANT SELECT, INSERT ON tervak_run, tervak_unit TO tervak", &ok, database);
        ASSERT_TRUE(ok) << made;
        config.connection =
            std::regex_replace(server->connection(), std::regex("Database=plant"), "Database=" + database);
        fs::remove_all(queue);
        const std::vector<record::RunRecord> runs = put(2, n * 10);
        ++n;

        const record::SyncReport refused = sync();
        EXPECT_EQ(refused.sent, 0);
        EXPECT_EQ(refused.left, 2);
        EXPECT_EQ(refused.damaged, 0) << "nothing is set aside for the table's fault";
        EXPECT_EQ(queued(), 2u);
        EXPECT_NE(refused.problem.find(c.column), std::string::npos) << refused.problem;
        const size_t fix = refused.problem.find("mends them with: ");
        ASSERT_NE(fix, std::string::npos) << refused.problem;
        const std::string alter = refused.problem.substr(fix + 17);
        EXPECT_EQ(alter.rfind("ALTER TABLE ", 0), 0u) << alter;

        const std::string mended = server->query(alter, &ok, database);
        ASSERT_TRUE(ok) << alter << ": " << mended;
        const record::SyncReport sent = sync();
        EXPECT_EQ(sent.problem, "");
        EXPECT_EQ(sent.sent, 2);
        EXPECT_EQ(server->query("SELECT to_char(started_utc, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM tervak_run "
                                "WHERE run_id = '" + runs[0].run_id + "'",
                                nullptr, database),
                  runs[0].time)
            << "the UTC time as the run wrote it";
    }
}

// history -n 5 over 60 runs: the server returns five rows (its statement
// statistics count them), and the units of the five come in one query.
// Simulated runs are left out of a machine's runs unless asked for.
TEST_F(RecordDbTest, HistoryFetchesOnlyTheRowsItShows)
{
    restart("-c shared_preload_libraries=pg_stat_statements");
    bool ok = false;
    server->query("CREATE EXTENSION pg_stat_statements", &ok);
    ASSERT_TRUE(ok);
    std::vector<record::RunRecord> runs = put(57);
    std::vector<record::RunRecord> simulated;
    for (int n = 0; n < 3; ++n) {
        simulated.push_back(rectest::sample_run(27 + n, "M-1"));
        simulated.back().simulated = true;
        std::string error;
        ASSERT_TRUE(record::queue_put(queue, simulated.back(), &error)) << error;
    }
    ASSERT_EQ(sync().sent, 60);
    server->query("SELECT pg_stat_statements_reset()", &ok);
    ASSERT_TRUE(ok);

    std::vector<record::RunRecord> found;
    std::string error;
    record::RecordQuery query;
    query.count = 5;
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(server->query("SELECT sum(calls) || '|' || sum(rows) FROM pg_stat_statements "
                            "WHERE query LIKE 'SELECT run_id, started_utc%FROM tervak_run%'"),
              "1|5");
    size_t units = 0;
    for (const record::RunRecord& run : found)
        units += run.units.size();
    EXPECT_EQ(server->query("SELECT sum(calls) || '|' || sum(rows) FROM pg_stat_statements "
                            "WHERE query LIKE '%FROM tervak_unit%'"),
              "1|" + std::to_string(units));

    // Machine M-1: its runs are those of runs n % 3 == 1 and the three
    // simulated ones, which start on the same days as runs 27 to 29.
    query.count = 100;
    query.machine = "M-1";
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    EXPECT_EQ(found.size(), 19u);
    for (const record::RunRecord& run : found)
        EXPECT_FALSE(run.simulated) << run.run_id;
    query.simulated = true;
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    EXPECT_EQ(found.size(), 22u);
    int marked = 0;
    for (const record::RunRecord& run : found)
        marked += run.simulated;
    EXPECT_EQ(marked, 3);
    // Without a machine, every run, marked as it was stored.
    query = {};
    query.count = 100;
    ASSERT_TRUE(record::find_shared(config, query, &found, &error)) << error;
    EXPECT_EQ(found.size(), 60u);
    for (const record::RunRecord& s : simulated)
        for (const record::RunRecord& run : found)
            if (run.run_id == s.run_id)
                rectest::expect_same(run, s);

    // An older release let in on purpose is stored and read back as such.
    record::RunRecord older = rectest::sample_run(70, "M-7");
    older.allowed_older = true;
    std::string connection;
    std::vector<std::string> secrets;
    ASSERT_TRUE(record::shared_connection_string(config, &connection, &secrets, &error)) << error;
    record::OdbcRecord db;
    ASSERT_TRUE(db.connect(connection, secrets, 20, &error)) << error;
    int stored = 0;
    std::string state;
    ASSERT_TRUE(db.send({&older}, &stored, &state, &error)) << error;
    EXPECT_EQ(stored, 1);
    query.machine = "M-7";
    ASSERT_TRUE(db.find(query, &found, &error)) << error;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].allowed_older);
    EXPECT_EQ(server->query("SELECT allowed_older, simulated FROM tervak_run WHERE machine = 'M-7'"), "1|0");
}

// 250 queued runs, 100 of them in the record already (a queue left by a
// crash after the commits), some in the same batch as new ones, through a
// slowed link: each run once.
TEST_F(RecordDbTest, ABatchStoresNothingTwice)
{
    restart("-c listen_addresses=127.0.0.1");
    tvtest::DelayProxy proxy(server->port(), 0.005);
    ASSERT_TRUE(proxy.ok());
    config.connection = tcp("127.0.0.1", proxy.port());
    std::vector<record::RunRecord> runs = put(100);
    std::vector<std::string> kept;
    for (const record::RunRecord& run : runs) {
        kept.push_back(server->dir() + "/" + run.run_id + ".copy");
        fs::copy_file(queue + "/" + run.run_id + ".json", kept.back());
    }
    ASSERT_EQ(sync().sent, 100);
    for (size_t i = 0; i < runs.size(); ++i)
        fs::rename(kept[i], queue + "/" + runs[i].run_id + ".json");
    const std::vector<record::RunRecord> more = put(150, 100);
    runs.insert(runs.end(), more.begin(), more.end());

    const record::SyncReport report = sync();
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.sent, 150);
    EXPECT_EQ(report.already, 100);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(rows("tervak_run"), 250);
    EXPECT_EQ(server->query("SELECT count(DISTINCT run_id) FROM tervak_run"), "250");
    size_t units = 0;
    for (const record::RunRecord& run : runs)
        units += run.units.size();
    EXPECT_EQ(rows("tervak_unit"), static_cast<int>(units));
}

}  // namespace
