// A failure switch of the P-256 check, for the tests only: it exists in the
// release library's test build (tervak_release_testing, which defines
// TERVAK_P256_TEST_SWITCH), never in the programs. While it is on,
// p256_verify answers that the system cannot check the signature, as a
// verifier that cannot run would.
#pragma once

#ifndef TERVAK_P256_TEST_SWITCH
#error "release/p256_test_switch.h belongs to the test build of the release library"
#endif

#include <string>

namespace release::testing {

// Switches the failure on, with the reason p256_verify gives; "" switches it off.
void p256_fail(const std::string& why);

// The reason while the switch is on; "" while it is off.
const std::string& p256_failure();

}  // namespace release::testing
