// ECDSA P-256 on Windows: the system's CNG (bcrypt.dll), which every
// Windows has. The key goes in as a BCRYPT_ECCPUBLIC_BLOB (X then Y), the
// signature as r then s.
#include "release/p256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>

#ifdef TERVAK_P256_TEST_SWITCH
#include "release/p256_test_switch.h"
#endif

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
    return P256Result::Good;
}

P256Result p256_verify(const Point& key, const uint8_t (&digest)[32], const RS& rs, std::string* error)
{
#ifdef TERVAK_P256_TEST_SWITCH
    if (!testing::p256_failure().empty()) {
        *error = testing::p256_failure();
        return P256Result::Unavailable;
    }
#endif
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
