// ECDSA P-256 on Linux: nettle's hogweed, over GMP numbers.
#include "release/p256.h"

#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

namespace release {

namespace {

// A GMP number from 32 big-endian bytes, cleared on every way out.
struct Number {
    explicit Number(const uint8_t* bytes)
    {
        mpz_init(value);
        // The _u form reads the bytes as unsigned, so a first byte of 0x80 or more does not make
        // the number negative.
        nettle_mpz_set_str_256_u(value, 32, bytes);
    }
    ~Number() { mpz_clear(value); }
    // A copied mpz_t would share its limb memory, and two destructors would then free it twice.
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpz_t value;
};

const char* const OFF_CURVE = "the key's point is not on the curve P-256: the key file is damaged or forged";

}  // namespace

P256Result p256_key_check(const Point& key, std::string* error)
{
    // X is the key's first 32 bytes and Y the next 32.
    const Number x(key.data()), y(key.data() + 32);
    ecc_point point;
    ecc_point_init(&point, nettle_get_secp_256r1());
    // ecc_point_set refuses a point that is not on the curve.
    const bool on_curve = ecc_point_set(&point, x.value, y.value) != 0;
    ecc_point_clear(&point);
    if (!on_curve) {
        *error = OFF_CURVE;
        return P256Result::Bad;
    }
    return P256Result::Good;
}

// A key off the curve gives Unavailable here, where p256_key_check gives Bad: no signature was
// checked, and Bad is kept for ecdsa_verify's own "no", which leaves `error` untouched.
P256Result p256_verify_system(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error)
{
    const Number x(key.data()), y(key.data() + 32);
    ecc_point point;
    ecc_point_init(&point, nettle_get_secp_256r1());
    const bool on_curve = ecc_point_set(&point, x.value, y.value) != 0;
    bool good = false;
    if (on_curve) {
        dsa_signature signature;
        dsa_signature_init(&signature);
        nettle_mpz_set_str_256_u(signature.r, 32, rs.data());
        nettle_mpz_set_str_256_u(signature.s, 32, rs.data() + 32);
        good = ecdsa_verify(&point, sizeof digest, digest, &signature) != 0;
        dsa_signature_clear(&signature);
    }
    // Cleared before either return, on the curve or not; the signature lives only inside the
    // branch above and is cleared there.
    ecc_point_clear(&point);
    if (!on_curve) {
        *error = OFF_CURVE;
        return P256Result::Unavailable;
    }
    return good ? P256Result::Good : P256Result::Bad;
}

}  // namespace release
