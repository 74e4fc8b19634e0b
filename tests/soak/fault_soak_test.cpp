// Seeded complete runs against the simulated machine with random fault
// plans: every run ends within its bound, in success with every image equal
// to its file, or in the failure its faults explain; nothing is lost and
// the port opens again. A failing seed is reproduced alone with
// scripts/soak.sh SEED 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "soak/soak_plan.h"
#include "soak/soak_run.h"

namespace {

constexpr uint64_t FIRST_SEED = 1;
constexpr int RUNS_PER_SHARD = 30;

std::string workdir()
{
    return std::string(TERVAK_BINARY_DIR) + "/soak-work";
}

TEST(FaultPlan, SameSeedGivesSamePlan)
{
    for (uint64_t seed : {1u, 77u, 123456u}) {
        const soak::Plan a = soak::make_plan(seed, soak::Depth::Quick);
        const soak::Plan b = soak::make_plan(seed, soak::Depth::Quick);
        EXPECT_EQ(a.describe(), b.describe());
        ASSERT_EQ(a.units.size(), b.units.size());
        for (size_t i = 0; i < a.units.size(); ++i)
            EXPECT_EQ(a.units[i].image, b.units[i].image);
    }
    EXPECT_NE(soak::make_plan(1, soak::Depth::Quick).describe(),
              soak::make_plan(2, soak::Depth::Quick).describe());
}

TEST(FaultPlan, RowsOfElevenSpoiledAnswersMayKillTheLink)
{
    // The plans mark exactly those with a row of more than ten spoiled
    // answers, since the eleventh failure of one frame gives it up.
    int fatal = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        const soak::Plan p = soak::make_plan(seed, soak::Depth::Quick);
        uint64_t row = 0, prev = 0, longest = 0;
        for (const auto& [exchange, fault] : p.options.faults) {
            row = (row > 0 && exchange == prev + 1) ? row + 1 : 1;
            prev = exchange;
            longest = std::max(longest, row);
        }
        EXPECT_EQ(p.may_turn_fatal, longest > 10) << p.describe();
        fatal += p.may_turn_fatal ? 1 : 0;
    }
    EXPECT_GT(fatal, 0);
    EXPECT_LT(fatal, 300);
}

class FaultSoak : public ::testing::TestWithParam<int> {};

TEST_P(FaultSoak, EveryRunEndsSoundlyAndLosesNothing)
{
    const uint64_t first = FIRST_SEED + static_cast<uint64_t>(GetParam()) * RUNS_PER_SHARD;
    int successes = 0;
    int failures = 0;
    uint64_t faults = 0;
    for (uint64_t seed = first; seed < first + RUNS_PER_SHARD; ++seed) {
        const soak::Plan plan = soak::make_plan(seed, soak::Depth::Quick);
        const soak::RunReport report = soak::run_plan(plan, workdir());
        EXPECT_EQ(report.broken, "") << plan.describe();
        (report.success ? successes : failures)++;
        faults += report.faults_injected;
    }
    // The shard exercised what it is for: spoiled answers, and both outcomes.
    EXPECT_GT(faults, 0u);
    EXPECT_GT(successes, 0);
    std::printf("seeds %llu..%llu: %d successes, %d explained failures, %llu answers spoiled\n",
                static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + RUNS_PER_SHARD - 1), successes, failures,
                static_cast<unsigned long long>(faults));
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultSoak, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Shard" + std::to_string(info.param);
                         });

}  // namespace
