// bench-record-sync: the time `tervak-cli history --sync` takes to send a
// queue of 10,000 runs (five units each, as full runs have) to the shared
// record in a PostgreSQL server started for the measurement, and to send
// the same 10,000 again, all of them there already (what a queue left
// behind by a crash after the commits costs). The first send makes the
// tables too. Prints one JSON object.
//
//   bench-record-sync TERVAK_CLI WORK_DIR [RUNS]
#include <sys/stat.h>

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
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;

using benchrun::full_run;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-record-sync TERVAK_CLI WORK_DIR [RUNS]\n");
        return 2;
    }
    const std::string cli = argv[1], work = fs::absolute(argv[2]).string();
    const int count = argc > 3 ? std::atoi(argv[3]) : 10000;
    std::error_code ec;
    fs::remove_all(work + "/record", ec);
    const std::string home = work + "/record";
    fs::create_directories(home + "/config/Velmora");
    fs::create_directories(home + "/state/tervak/record-queue");

    tvtest::PgServer server(TERVAK_PG_TEMPLATE);
    if (!server.ok()) {
        std::fprintf(stderr, "bench-record-sync: %s\n", server.error().c_str());
        return 1;
    }
    std::ofstream(home + "/config/Velmora/Download.conf")
        << "[Record]\nConnection=\"" << server.connection() << "\"\nCredentials=" << server.credentials()
        << "\nTimeout=30\n";
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home + "/none").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("HOME", home.c_str(), 1);

    // The queue as runs leave it (written here without a flush per file:
    // making it is not what is measured).
    const std::string queue = home + "/state/tervak/record-queue";
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) {
        const record::RunRecord run = full_run(n);
        const std::string text = record::history_object(run).dump() + "\n";
        std::ofstream(queue + "/" + run.run_id + ".json") << text;
        texts.push_back(run.run_id + "\n" + text);
    }
    const ProcessRun send = Process_run({cli, "history", "--sync"}, true, "", home + "/sync.err");
    const std::string stored = server.query("SELECT count(*) FROM tervak_run");
    const std::string units = server.query("SELECT count(*) FROM tervak_unit");

    // The same runs queued again: all of them there already.
    for (const std::string& entry : texts) {
        const size_t newline = entry.find('\n');
        std::ofstream(queue + "/" + entry.substr(0, newline) + ".json") << entry.substr(newline + 1);
    }
    const ProcessRun again = Process_run({cli, "history", "--sync"}, true, "", home + "/again.err");
    const std::string stored_after = server.query("SELECT count(*) FROM tervak_run");
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(queue, ec))
        left += entry.path().extension() == ".json";

    nlohmann::json out = {
        {"runs", count},
        {"units_per_run", 5},
        {"send", {{"status", send.status}, {"wall_s", send.wall}, {"user_s", send.user}, {"sys_s", send.sys},
                  {"output", send.out}}},
        {"again", {{"status", again.status}, {"wall_s", again.wall}, {"user_s", again.user}, {"sys_s", again.sys},
                   {"output", again.out}}},
        {"rows_after_send", stored},
        {"unit_rows_after_send", units},
        {"rows_after_again", stored_after},
        {"left_in_queue", left},
    };
    std::printf("%s\n", out.dump(2).c_str());
    const bool good = send.status == 0 && again.status == 0 && stored == std::to_string(count) &&
                      units == std::to_string(count * 5) && stored_after == stored && left == 0;
    return good ? 0 : 1;
}
