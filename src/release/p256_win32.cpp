// ECDSA P-256 on Windows: the system's CNG (bcrypt.dll), which every
// Windows has. The key goes in as a BCRYPT_ECCPUBLIC_BLOB (X then Y), the
// signature as r then s.
#include "release/p256.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace release {

namespace {

std::string status_text(const char* what, NTSTATUS status)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (NTSTATUS 0x%08lX)", what,
                  static_cast<unsigned long>(status));
    return text;
}

// The system's ECDSA P-256 with `key` imported into it; closes both.
struct ImportedKey {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~ImportedKey()
    {
        if (handle != nullptr)
            BCryptDestroyKey(handle);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

// Opens the algorithm (false: the system cannot check, `error` says why),
// then imports the key: `*imported` is the import's status, which CNG makes
// a failure for a point that is not on the curve.
bool import_key(const Point& key, ImportedKey* out, NTSTATUS* imported, std::string* error)
{
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&out->algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (status != 0) {
        out->algorithm = nullptr;
        *error = status_text("the system's ECDSA P-256", status);
        return false;
    }
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data(), key.size());
    *imported = BCryptImportKeyPair(out->algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &out->handle, blob,
                                    sizeof blob, 0);
    if (*imported != 0)
        out->handle = nullptr;
    return true;
}

// Numbers below 2^256 as four 64-bit limbs, the lowest first, for the
// curve's equation y^2 = x^3 - 3x + b (mod p).
using Limbs = std::array<uint64_t, 4>;
using Wide = unsigned __int128;

constexpr Limbs P = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull, 0xFFFFFFFF00000001ull};
constexpr Limbs B = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull, 0x5AC635D8AA3A93E7ull};

Limbs limbs_of(const uint8_t* big_endian)
{
    Limbs out{};
    for (int i = 0; i < 32; ++i)
        out[static_cast<size_t>(3 - i / 8)] = out[static_cast<size_t>(3 - i / 8)] << 8 | big_endian[i];
    return out;
}

bool at_least(const Limbs& a, const Limbs& b)
{
    for (int i = 3; i >= 0; --i)
        if (a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)])
            return a[static_cast<size_t>(i)] > b[static_cast<size_t>(i)];
    return true;
}

// a - b and a + b modulo 2^256.
Limbs wrapping_sub(const Limbs& a, const Limbs& b)
{
    Limbs out{};
    uint64_t borrow = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Wide d = static_cast<Wide>(a[i]) - b[i] - borrow;
        out[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) != 0 ? 1 : 0;
    }
    return out;
}

Limbs wrapping_add(const Limbs& a, const Limbs& b, bool* carry)
{
    Limbs out{};
    Wide sum = 0;
    for (size_t i = 0; i < 4; ++i) {
        sum += static_cast<Wide>(a[i]) + b[i];
        out[i] = static_cast<uint64_t>(sum);
        sum >>= 64;
    }
    *carry = sum != 0;
    return out;
}

// Modulo p, for a and b below p.
Limbs add_mod(const Limbs& a, const Limbs& b)
{
    bool carry = false;
    const Limbs sum = wrapping_add(a, b, &carry);
    return carry || at_least(sum, P) ? wrapping_sub(sum, P) : sum;
}

Limbs sub_mod(const Limbs& a, const Limbs& b)
{
    bool carry = false;
    return at_least(a, b) ? wrapping_sub(a, b) : wrapping_add(wrapping_sub(a, b), P, &carry);
}

Limbs mul_mod(const Limbs& a, const Limbs& b)
{
    Limbs out{};
    for (int bit = 255; bit >= 0; --bit) {
        out = add_mod(out, out);
        if ((b[static_cast<size_t>(bit / 64)] >> (bit % 64)) & 1)
            out = add_mod(out, a);
    }
    return out;
}

// Whether (x, y) satisfies the curve's equation: Wine's BCrypt imports any
// point, so the check cannot be left to the import alone.
bool on_curve(const Point& key)
{
    const Limbs x = limbs_of(key.data()), y = limbs_of(key.data() + 32);
    if (at_least(x, P) || at_least(y, P))
        return false;
    const Limbs three_x = add_mod(add_mod(x, x), x);
    const Limbs right = add_mod(sub_mod(mul_mod(mul_mod(x, x), x), three_x), B);
    return mul_mod(y, y) == right;
}

}  // namespace

P256Result p256_key_check(const Point& key, std::string* error)
{
    ImportedKey imported;
    NTSTATUS status = 0;
    if (!import_key(key, &imported, &status, error))
        return P256Result::Unavailable;
    if (status != 0) {
        *error = "the key's point is not on the curve P-256: the key file is damaged or forged (" +
                 status_text("importing it", status) + ")";
        return P256Result::Bad;
    }
    if (!on_curve(key)) {
        *error = "the key's point is not on the curve P-256: the key file is damaged or forged";
        return P256Result::Bad;
    }
    return P256Result::Good;
}

P256Result p256_verify_system(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error)
{
    ImportedKey imported;
    NTSTATUS status = 0;
    if (!import_key(key, &imported, &status, error))
        return P256Result::Unavailable;
    if (status != 0) {
        *error = status_text("importing the key", status);
        return P256Result::Unavailable;
    }
    status = BCryptVerifySignature(imported.handle, nullptr, const_cast<PUCHAR>(digest), sizeof digest,
                                   const_cast<PUCHAR>(rs.data()), static_cast<ULONG>(rs.size()), 0);
    if (status == 0)
        return P256Result::Good;
    // STATUS_INVALID_SIGNATURE: the answer "no". Anything else is a failure to check.
    if (status == static_cast<NTSTATUS>(0xC000A000L))
        return P256Result::Bad;
    *error = status_text("the system's signature check", status);
    return P256Result::Unavailable;
}

}  // namespace release
