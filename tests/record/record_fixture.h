// Runs as a run makes them, for the tests of the queue and the shared
// record: every field filled, different from run to run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "record/history.h"
#include "record/record.h"
#include "record/shared_config.h"
#include "record/sync.h"
#include "support/pg_server.h"

namespace rectest {

inline record::RunRecord sample_run(int n, const std::string& machine = "M-1000")
{
    record::RunRecord run;
    run.run_id = record::new_run_id();
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-%02dT%02d:%02d:%02dZ", 1 + n % 28, n / 3600 % 24, n / 60 % 60, n % 60);
    run.time = time;
    run.version = "2.6.0";
    run.program = n % 2 ? "tervak" : "tervak-cli";
    run.host = "line-pc-" + std::to_string(n % 7);
    run.port = "COM" + std::to_string(1 + n % 8);
    run.device = "/dev/ttyUSB" + std::to_string(n % 8);
    run.machine = machine;
    run.eeprom = n % 3 == 0;
    run.eeprom_result = run.eeprom ? "succeeded" : "";
    const char* names[] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};
    for (int u = 0; u < 1 + n % 5; ++u) {
        record::UnitRecord unit;
        unit.unit = names[u];
        unit.file = "/srv/firmware/v4." + std::to_string(n % 13) + "/" + names[u] + ".HEX";
        unit.sha256 = std::string(63, "0123456789abcdef"[(n + u) % 16]) + "7";
        unit.result = "succeeded";
        unit.status = "SUCCESSFULLY DONE";
        unit.status_code = 3;
        unit.bytes = 1000 * (u + 1) + n;
        unit.seconds = 1.25 * (u + 1);
        run.units.push_back(unit);
    }
    run.outcome = "success";
    run.exit_status = run.program == "tervak" ? -1 : 0;
    const char* keys[] = {"poll_frames",        "data_frames",         "ack_frames",           "nak_frames",
                          "retransmissions",    "line_status_errors",  "char_timeout_errors",  "frame_timeout_errors",
                          "frame_length_errors", "frame_checksum_errors"};
    for (int i = 0; i < 10; ++i)
        run.statistics.emplace_back(keys[i], n * 10 + i);
    return run;
}

// Every field of `a` is that of `b`.
inline void expect_same(const record::RunRecord& a, const record::RunRecord& b)
{
    SCOPED_TRACE(a.run_id);
    EXPECT_EQ(a.run_id, b.run_id);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.host, b.host);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.machine, b.machine);
    EXPECT_EQ(a.eeprom, b.eeprom);
    EXPECT_EQ(a.eeprom_result, b.eeprom_result);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.exit_status, b.exit_status);
    EXPECT_EQ(a.statistics, b.statistics);
    EXPECT_EQ(a.release_name, b.release_name);
    EXPECT_EQ(a.release_version, b.release_version);
    EXPECT_EQ(a.release_signed_by, b.release_signed_by);
    ASSERT_EQ(a.units.size(), b.units.size());
    for (size_t i = 0; i < a.units.size(); ++i) {
        EXPECT_EQ(a.units[i].unit, b.units[i].unit);
        EXPECT_EQ(a.units[i].file, b.units[i].file);
        EXPECT_EQ(a.units[i].sha256, b.units[i].sha256);
        EXPECT_EQ(a.units[i].result, b.units[i].result);
        EXPECT_EQ(a.units[i].status, b.units[i].status);
        EXPECT_EQ(a.units[i].status_code, b.units[i].status_code);
        EXPECT_EQ(a.units[i].bytes, b.units[i].bytes);
        EXPECT_EQ(a.units[i].seconds, b.units[i].seconds);
    }
}

// A PostgreSQL server of the test's own (made from `templ`), the queue
// folder beside it, and the connection to it with `timeout` seconds.
inline void start_server(const char* templ, int timeout, std::unique_ptr<tvtest::PgServer>* server,
                         std::string* queue, record::SharedConfig* config)
{
    *server = std::make_unique<tvtest::PgServer>(templ);
    ASSERT_TRUE((*server)->ok()) << (*server)->error();
    *queue = (*server)->dir() + "/queue";
    config->connection = (*server)->connection();
    config->credentials = (*server)->credentials();
    config->timeout = timeout;
}

// A send given up on ends by itself once the server answers again: waits
// (up to a minute) until no such worker is left.
inline void wait_for_abandoned_sends()
{
    for (int i = 0; i < 600 && record::sync_abandoned(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace rectest
