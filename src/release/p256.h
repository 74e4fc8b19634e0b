// ECDSA P-256 verification of a SHA-256 digest, the one primitive that each
// system gives: nettle's hogweed on Linux (p256_posix.cpp), CNG/BCrypt on
// Windows (p256_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "release/encoding.h"

namespace release {

enum class P256Result {
    Good,         // the signature is the key's, over this digest
    Bad,          // it is not
    Unavailable,  // the system could not check it; `error` says why
};

P256Result p256_verify(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error);
// The system's check itself, which p256_verify calls (p256.cpp): in the
// tests' build a failure switch stands in front of it.
P256Result p256_verify_system(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error);

// Whether `key` is a point of P-256, asked when a key file is loaded: Good
// when it is, Bad when it is not (`error` says so), Unavailable when the
// system cannot tell (`error` says why).
P256Result p256_key_check(const Point& key, std::string* error);

}  // namespace release
