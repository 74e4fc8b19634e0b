// tervak-soak SEED COUNT [--quick]: COUNT runs from SEED on, thorough plans
// unless --quick; prints every run that broke a check with its plan, and a
// summary. Exit status 0 when every run held, 1 otherwise, 64 on wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>

#include "soak/soak_plan.h"
#include "soak/soak_run.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--quick") != 0)) {
        std::fprintf(stderr, "usage: tervak-soak SEED COUNT [--quick]\n");
        return 64;
    }
    char* end = nullptr;
    const unsigned long long first = std::strtoull(argv[1], &end, 10);
    if (*end != '\0')
        return 64;
    const long count = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || count < 1)
        return 64;
    const soak::Depth depth = argc == 4 ? soak::Depth::Quick : soak::Depth::Thorough;
    const std::string workdir =
        (std::filesystem::temp_directory_path() / ("tervak-soak-" + std::to_string(::getpid()))).string();

    long broken = 0, successes = 0, explained = 0;
    uint64_t faults = 0, frames = 0;
    double seconds = 0, longest = 0;
    std::map<std::string, long> reasons;
    for (long i = 0; i < count; ++i) {
        const uint64_t seed = first + static_cast<uint64_t>(i);
        const soak::Plan plan = soak::make_plan(seed, depth);
        const soak::RunReport r = soak::run_plan(plan, workdir);
        faults += r.faults_injected;
        frames += r.frames;
        seconds += r.seconds;
        if (r.seconds > longest)
            longest = r.seconds;
        if (r.success) {
            successes++;
        } else if (r.broken.empty()) {
            explained++;
            reasons[r.reason]++;
        }
        if (!r.broken.empty()) {
            broken++;
            std::printf("BROKEN %s\n  %s\n", r.broken.c_str(), plan.describe().c_str());
        }
        if ((i + 1) % 100 == 0)
            std::printf("%ld runs, %ld broken\n", i + 1, broken);
        std::fflush(stdout);
    }
    std::error_code ignored;
    std::filesystem::remove_all(workdir, ignored);
    std::printf("seeds %llu..%llu (%s): %ld runs, %ld successes, %ld failures explained by their faults, "
                "%ld broken; %llu answers spoiled in %llu frames; %.1f s of runs, longest %.2f s\n",
                first, first + static_cast<unsigned long long>(count) - 1,
                depth == soak::Depth::Quick ? "quick" : "thorough", count, successes,
                explained, broken, static_cast<unsigned long long>(faults),
                static_cast<unsigned long long>(frames), seconds, longest);
    for (const auto& [reason, n] : reasons)
        std::printf("  failed: %s: %ld\n", reason.c_str(), n);
    return broken == 0 ? 0 : 1;
}
