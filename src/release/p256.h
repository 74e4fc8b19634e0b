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

}  // namespace release
