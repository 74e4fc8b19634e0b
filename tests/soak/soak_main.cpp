// tervak-soak SEED COUNT [--quick]: COUNT runs from SEED on, thorough plans
// unless --quick; prints every run that broke a check with its plan, and a
// summary. Exit status 0 when every run held, 1 otherwise, 64 on wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "soak/soak_plan.h"
#include "soak/soak_run.h"
#include "loader/load.h"

// Runs the seeds one after another and only adds up what run_plan reports. A plan depends on its
// seed and depth alone, so a broken seed 1234 out of a long soak can be repeated with `tervak-soak
// 1234 1`, plus --quick if the soak had it.
int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--quick") != 0)) {
        std::fprintf(stderr, "usage: tervak-soak SEED COUNT [--quick]\n");
        return 64;
    }
    char* end = nullptr;
    const unsigned long long first = std::strtoull(argv[1], &end, 10);
    // strtoull stops at the first character that is no digit, so "12x" leaves `end` at the x and
    // is refused rather than run as 12.
    if (*end != '\0')
        return 64;
    const long count = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || count < 1)
        return 64;
    const soak::Depth depth = argc == 4 ? soak::Depth::Quick : soak::Depth::Thorough;
    // The process id keeps two soaks running at the same time out of each other's files.
    const std::string workdir =
        (std::filesystem::temp_directory_path() / ("tervak-soak-" + std::to_string(::getpid()))).string();

    long broken = 0, successes = 0, explained = 0, unexplained = 0;
    uint64_t faults = 0, frames = 0;
    double seconds = 0, longest = 0;
    std::map<std::string, long> reasons;
    // Per kind of fault: the runs whose plan has it, and of them the runs
    // that failed.
    std::map<std::string, std::pair<long, long>> kinds;
    // Entered with zeros so that a kind no plan drew still gets its row in the table. The names
    // must match those inserted in the loop and those of fault_name; a different spelling would
    // open a second row.
    for (const char* kind : {"nak", "drop", "corrupt", "short", "long", "switched on late", "not ready",
                             "answer held back", "not connected", "fatal", "silent station",
                             "adapter pulled out"})
        kinds[kind] = {0, 0};
    for (long i = 0; i < count; ++i) {
        const uint64_t seed = first + static_cast<uint64_t>(i);
        const soak::Plan plan = soak::make_plan(seed, depth);
        const soak::RunReport r = soak::run_plan(plan, workdir);
        faults += r.faults_injected;
        frames += r.frames;
        seconds += r.seconds;
        if (r.seconds > longest)
            longest = r.seconds;
        // Each run lands in exactly one of these three counts, and `reasons` adds up to
        // `explained`. `broken` is counted apart from them, since a run that succeeded can still
        // break a check.
        if (r.success) {
            successes++;
        } else if (r.unexplained) {
            unexplained++;
        } else {
            explained++;
            reasons[r.reason]++;
        }
        // A set, so a kind counts once per run however often the plan has it: two naks and a drop
        // add one to "nak" and one to "drop". A run with several kinds appears in several rows, so
        // the rows can add up to more than COUNT.
        std::set<std::string> has;
        const sim::Options& o = plan.options;
        for (const auto& [exchange, fault] : o.faults)
            has.insert(soak::fault_name(fault));
        if (o.silent_seconds > 0) has.insert("switched on late");
        if (!o.not_ready.empty()) has.insert("not ready");
        if (!o.answer_delay.empty()) has.insert("answer held back");
        if (!o.absent.empty()) has.insert("not connected");
        if (!o.fatal_after.empty()) has.insert("fatal");
        if (!o.silent_stations.empty()) has.insert("silent station");
        if (plan.hangup_seconds > 0) has.insert("adapter pulled out");
        for (const std::string& kind : has) {
            kinds[kind].first++;
            // A failed run is charged to every kind in its plan, whether or not that kind caused
            // the failure.
            kinds[kind].second += r.success ? 0 : 1;
        }
        if (!r.broken.empty()) {
            broken++;
            std::printf("BROKEN %s\n  %s\n", r.broken.c_str(), plan.describe().c_str());
        }
        if ((i + 1) % 100 == 0)
            std::printf("%ld runs, %ld broken\n", i + 1, broken);
        // Output sent to a file or pipe is buffered in blocks; flushing after each run keeps the
        // broken runs found so far even if the soak is killed.
        std::fflush(stdout);
    }
    // The error_code overload does not throw on a file system error, so a directory that cannot be
    // removed costs neither the summary nor the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(workdir, ignored);
    // The last seed is first + count - 1: SEED 1000 with COUNT 50 prints 1000..1049.
    std::printf("seeds %llu..%llu (%s): %ld runs, %ld successes, %ld failures explained by their faults, "
                "%ld broken; %llu answers spoiled in %llu frames; %.1f s of runs, longest %.2f s\n",
                first, first + static_cast<unsigned long long>(count) - 1,
                depth == soak::Depth::Quick ? "quick" : "thorough", count, successes,
                explained, broken, static_cast<unsigned long long>(faults),
                static_cast<unsigned long long>(frames), seconds, longest);
    for (const auto& [reason, n] : reasons)
        std::printf("  failed: %s: %ld\n", reason.c_str(), n);

    // The same as a table for the record (docs/reliability.md).
    std::printf("\n| Soak, seeds %llu..%llu (%s) | |\n|---|---|\n", first,
                first + static_cast<unsigned long long>(count) - 1,
                depth == soak::Depth::Quick ? "quick" : "thorough");
    std::printf("| runs | %ld |\n| successes | %ld |\n| failures explained by their injected faults | %ld |\n",
                count, successes, explained);
    std::printf("| unexplained failures | %ld |\n", unexplained);
    std::printf("| runs with a broken check (image not byte-exact, a buffer missing of %d, over its time bound, "
                "a file written or changed, port not reopened, ...) | %ld |\n",
                NBUFFERS, broken);
    std::printf("| answers spoiled / frames received | %llu / %llu |\n", static_cast<unsigned long long>(faults),
                static_cast<unsigned long long>(frames));
    std::printf("| time in runs, longest run | %.0f s, %.2f s |\n\n", seconds, longest);
    std::printf("| Fault kind | runs with it | of them failed |\n|---|---|---|\n");
    for (const auto& [kind, n] : kinds)
        std::printf("| %s | %ld | %ld |\n", kind.c_str(), n.first, n.second);
    // Explained failures leave the status at 0. Unexplained ones do not, because run_plan also
    // records a broken check for each of them.
    return broken == 0 ? 0 : 1;
}
