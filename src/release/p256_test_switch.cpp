// The tests' failure switch of the P-256 check (p256_test_switch.h).
#include "release/p256_test_switch.h"

namespace release::testing {

namespace {

std::string& failure()
{
    static std::string why;
    return why;
}

}  // namespace

void p256_fail(const std::string& why)
{
    failure() = why;
}

const std::string& p256_failure()
{
    return failure();
}

}  // namespace release::testing
