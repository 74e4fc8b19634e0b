// ECDSA P-256 on Windows: the system's CNG (bcrypt.dll), which every
// Windows has. The key goes in as a BCRYPT_ECCPUBLIC_BLOB (X then Y), the
// signature as r then s.
#include "release/p256.h"

#include <windows.h>
#include <bcrypt.h>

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

}  // namespace

P256Result p256_verify(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (status != 0) {
        *error = status_text("the system's ECDSA P-256", status);
        return P256Result::Unavailable;
    }
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data(), key.size());
    BCRYPT_KEY_HANDLE handle = nullptr;
    status = BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0);
    if (status != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        *error = status_text("importing the key", status);
        return P256Result::Unavailable;
    }
    status = BCryptVerifySignature(handle, nullptr, const_cast<PUCHAR>(digest), sizeof digest,
                                   const_cast<PUCHAR>(rs.data()), static_cast<ULONG>(rs.size()), 0);
    BCryptDestroyKey(handle);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status == 0)
        return P256Result::Good;
    // STATUS_INVALID_SIGNATURE: the answer "no". Anything else is a failure to check.
    if (status == static_cast<NTSTATUS>(0xC000A000L))
        return P256Result::Bad;
    *error = status_text("the system's signature check", status);
    return P256Result::Unavailable;
}

}  // namespace release
