// A failure switch of the random source, for the tests only: in the test
// build (-DTERVAK_TEST_SITE_ROOT=ON) a non-empty TERVAK_TEST_RANDOM_FAILS
// makes new_run_id fail as a broken random source would. A shipped build
// has no switch: the function is always false there.
#pragma once

#include <cstdlib>

namespace record {

inline bool random_source_fails()
{
#ifdef TERVAK_TEST_RANDOM_SWITCH
    const char* fails = std::getenv("TERVAK_TEST_RANDOM_FAILS");
    return fails != nullptr && fails[0] != '\0';
#else
    return false;
#endif
}

}  // namespace record
