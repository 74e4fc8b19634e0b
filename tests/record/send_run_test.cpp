// What a run is told of the shared record comes from its own queue file
// after the send, against a real PostgreSQL server each test starts: sent
// only when committed, queued while it waits, refused and damaged when set
// aside, whatever the queue's other runs came to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "record/queue.h"
#include "record/send_run.h"
#include "record/sync.h"
#include "record_fixture.h"
#include "support/case_name.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using tvtest::PgServer;

struct SendCase {
    const char* name;
    // Done to the server and to the run's queue file before the send.
    std::function<void(PgServer&, const std::string& file)> before;
    const char* machine;
    const char* status;
    const char* message;  // a part of the message; "" for none at all
    bool stored;
};

void PrintTo(const SendCase& c, std::ostream* out)
{
    *out << c.name;
}

class SendRun : public ::testing::TestWithParam<SendCase> {
protected:
    void SetUp() override
    {
        rectest::start_server(TERVAK_PG_TEMPLATE, 5, &server, &queue, &config);
        if (HasFatalFailure())
            return;
        // The tables, made by a first send, and a rule of the plant's.
        std::string error;
        ASSERT_TRUE(record::queue_put(queue, rectest::sample_run(1), &error)) << error;
        record::SyncRequest request;
        request.config = config;
        request.dir = queue;
        ASSERT_EQ(record::sync_queue(request).sent, 1);
        bool ok = false;
        server->query("ALTER TABLE tervak_run ADD CONSTRAINT plant_rule CHECK (machine NOT LIKE 'SCRAP%')", &ok);
        ASSERT_TRUE(ok);
    }

    std::unique_ptr<PgServer> server;
    std::string queue;
    record::SharedConfig config;
};

TEST_P(SendRun, TheStatusIsWhatBecameOfTheRunsOwnFile)
{
    const SendCase& c = GetParam();
    record::RunRecord run = rectest::sample_run(3, c.machine);
    std::string error;
    ASSERT_TRUE(record::queue_put(queue, run, &error)) << error;
    const std::string file = queue + "/" + run.run_id + ".json";
    c.before(*server, file);

    const record::RunSent sent = record::send_run(config, queue, run.run_id, "", "at the next run", {});
    EXPECT_EQ(sent.status, c.status);
    if (std::string(c.message).empty()) {
        EXPECT_EQ(sent.message, "");
    } else {
        EXPECT_NE(sent.message.find(c.message), std::string::npos) << sent.message;
    }
    // One outcome, one message: a run set aside is never "sent at the next run".
    if (sent.status != "queued") {
        EXPECT_EQ(sent.message.find("next run"), std::string::npos) << sent.message;
    }
    if (sent.status == "queued") {
        ASSERT_TRUE(server->start()) << server->error();
    }
    bool ok = false;
    const std::string n = server->query("SELECT count(*) FROM tervak_run WHERE run_id = '" + run.run_id + "'", &ok);
    ASSERT_TRUE(ok) << n;
    EXPECT_EQ(n, c.stored ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SendRun,
    ::testing::Values(
        SendCase{"sent", [](PgServer&, const std::string&) {}, "M-3", "sent", "", true},
        // Another run of the queue refused: this one is sent all the same, and says so.
        SendCase{"sent beside a run refused",
                 [](PgServer&, const std::string& file) {
                     std::string error;
                     ASSERT_TRUE(record::queue_put(fs::path(file).parent_path(), rectest::sample_run(2, "SCRAP-2"),
                                                   &error))
                         << error;
                 },
                 "M-3", "sent", "", true},
        SendCase{"queued while the server is down", [](PgServer& s, const std::string&) { ASSERT_TRUE(s.stop()); },
                 "M-3", "queued", "the run is not in the shared record yet: cannot connect", false},
        SendCase{"refused by the server", [](PgServer&, const std::string&) {}, "SCRAP-1", "refused", "plant_rule",
                 false},
        SendCase{"damaged on the disk",
                 [](PgServer&, const std::string& file) { std::ofstream(file, std::ios::trunc) << "{\"run_id\": "; },
                 "M-3", "damaged", "is not a run (not one JSON object", false}),
    [](const auto& info) { return tvtest::case_name(info.param.name); });

TEST(SendRunNotQueued, ARunThatCouldNotBeQueuedIsNotRecordedAndNothingIsSent)
{
    record::SharedConfig config;
    config.connection = "DSN=nowhere";
    const record::RunSent sent =
        record::send_run(config, "/nonexistent/queue", record::new_run_id(), "\"port\" is too long", "later", {});
    EXPECT_EQ(sent.status, "not recorded");
    EXPECT_EQ(sent.message,
              "the run could not be queued for the shared record, it is in this PC's history only: \"port\" is too long");
}

}  // namespace
