// The P-256 check as the release code calls it: the system's own, except
// in the tests' build while its failure switch is on.
#include "release/p256.h"

#ifdef TERVAK_P256_TEST_SWITCH
#include "release/p256_test_switch.h"
#endif

namespace release {

P256Result p256_verify(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error)
{
#ifdef TERVAK_P256_TEST_SWITCH
    if (!testing::p256_failure().empty()) {
        *error = testing::p256_failure();
        return P256Result::Unavailable;
    }
#endif
    return p256_verify_system(key, digest, rs, error);
}

}  // namespace release
