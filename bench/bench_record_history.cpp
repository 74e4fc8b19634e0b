// bench-record-history: the shared record at plant scale. `tervak-cli
// history --sync` of 1,000 queued runs through a link that adds 5 ms to each
// round trip (a delaying proxy in front of a PostgreSQL server started for
// the measurement); then `history -n 10`, `history --machine` and `history
// --since` at 1,000 runs and again at RUNS (1,000,000) runs: wall time and
// the process's largest resident set, which must not grow with the table.
// Prints one JSON object.
//
//   bench-record-history TERVAK_CLI WORK_DIR [RUNS [CONNECTION_EXTRA]]
//
// CONNECTION_EXTRA is added to the connection string of the sync (";Protocol=7.4-1",
// say), to compare the driver's options.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "full_run.h"
#include "process.h"
#include "record/history.h"
#include "record/record.h"
#include "support/delay_proxy.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;

using benchrun::full_run;

void write_settings(const std::string& home, const std::string& connection, const std::string& credentials)
{
    std::ofstream(home + "/config/Velmora/Download.conf")
        << "[Record]\nConnection=\"" << connection << "\"\nCredentials=" << credentials << "\nTimeout=60\n";
}

nlohmann::json figures(const ProcessRun& run)
{
    return {{"status", run.status}, {"wall_ms", run.wall * 1000}, {"max_rss_kb", run.max_rss_kb}};
}

// The three history queries.
nlohmann::json queries(const std::string& cli, const std::string& home)
{
    return {
        {"latest_10", figures(Process_run({cli, "history", "-n", "10"}, true, "", home + "/history.err"))},
        {"machine", figures(Process_run({cli, "history", "--machine", "SN-100500"}, true, "", home + "/history.err"))},
        {"since", figures(Process_run({cli, "history", "--since", "2026-06-01", "-n", "10"}, true, "",
                                      home + "/history.err"))},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-record-history TERVAK_CLI WORK_DIR [RUNS [CONNECTION_EXTRA]]\n");
        return 2;
    }
    const std::string cli = argv[1], work = fs::absolute(argv[2]).string();
    const long total = argc > 3 ? std::atol(argv[3]) : 1000000;
    const std::string extra = argc > 4 ? argv[4] : "";
    constexpr int QUEUED = 1000;
    std::error_code ec;
    const std::string home = work + "/record-history";
    fs::remove_all(home, ec);
    fs::create_directories(home + "/config/Velmora");
    fs::create_directories(home + "/state/tervak/record-queue");

    tvtest::PgServer server(TERVAK_PG_TEMPLATE);
    if (!server.ok() || !server.stop()) {
        std::fprintf(stderr, "bench-record-history: %s\n", server.error().c_str());
        return 1;
    }
    server.set_port(tvtest::free_tcp_port());
    server.set_options("-c listen_addresses=127.0.0.1 -c shared_buffers=256MB");
    if (!server.start()) {
        std::fprintf(stderr, "bench-record-history: %s\n", server.error().c_str());
        return 1;
    }
    // BENCH_DELAY_MS: another delay, to see what the link costs.
    const double delay = std::getenv("BENCH_DELAY_MS") ? std::atof(std::getenv("BENCH_DELAY_MS")) / 1000 : 0.005;
    tvtest::DelayProxy proxy(server.port(), delay);
    const std::string credentials = server.credentials();
    write_settings(home,
                   "Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + std::to_string(proxy.port()) +
                       ";Database=plant" + extra,
                   credentials);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home + "/none").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("HOME", home.c_str(), 1);

    const std::string queue = home + "/state/tervak/record-queue";
    for (int n = 0; n < QUEUED; ++n) {
        const record::RunRecord run = full_run(n);
        std::ofstream(queue + "/" + run.run_id + ".json") << record::history_object(run).dump() << "\n";
    }
    const ProcessRun send = Process_run({cli, "history", "--sync"}, true, "", home + "/sync.err");
    const long trips = proxy.client_chunks();
    const std::string stored = server.query("SELECT count(*) FROM tervak_run");

    // The queries without the delay: what grows with the table is measured.
    write_settings(home, server.connection(), credentials);
    const nlohmann::json small = queries(cli, home);

    // The table at plant scale, one unit per run, made by SQL.
    bool ok = false;
    const std::string fill = server.query(
        "INSERT INTO tervak_run (run_id, started_utc, host, program, program_version, port, device, machine, "
        "outcome, exit_status, poll_frames, data_frames, ack_frames, nak_frames, retransmissions, "
        "line_status_errors, char_timeout_errors, frame_timeout_errors, frame_length_errors, "
        "frame_checksum_errors) SELECT md5(g::text)::uuid::text, TIMESTAMP '2020-01-01' + g * interval '97 seconds', "
        "'line-pc-' || g % 12, 'tervak-cli', '2.6.0', 'COM1', '/dev/ttyUSB0', 'SN-' || (200000 + g % 50000), "
        "'success', 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0 FROM generate_series(1, " +
            std::to_string(total - QUEUED) +
            ") g; INSERT INTO tervak_unit (run_id, unit, unit_order, file_path, sha256, byte_count, seconds, "
            "unit_result, status_text, status_code) SELECT run_id, 'RAX', 0, '/srv/firmware/RAX.HEX', NULL, 458736, "
            "138.4, 'succeeded', 'SUCCESSFULLY DONE', 3 FROM tervak_run WHERE program_version = '2.6.0' AND "
            "started_utc < '2026-01-01'; ANALYZE tervak_run; ANALYZE tervak_unit",
        &ok);
    if (!ok) {
        std::fprintf(stderr, "bench-record-history: filling the table: %s\n", fill.c_str());
        return 1;
    }
    const std::string rows = server.query("SELECT count(*) FROM tervak_run");
    const nlohmann::json large = queries(cli, home);

    nlohmann::json out = {
        {"queued_runs", QUEUED},
        {"round_trip_delay_ms", delay * 1000},
        {"connection_extra", extra},
        {"sync", {{"status", send.status}, {"wall_s", send.wall}, {"client_chunks", trips}, {"output", send.out}}},
        {"rows_after_sync", stored},
        {"rows", {{"small", QUEUED}, {"large", rows}}},
        {"small", small},
        {"large", large},
    };
    std::printf("%s\n", out.dump(2).c_str());
    bool good = send.status == 0 && stored == std::to_string(QUEUED);
    for (const auto& set : {small, large})
        for (const auto& [name, q] : set.items())
            good = good && q["status"] == 0;
    return good ? 0 : 1;
}
