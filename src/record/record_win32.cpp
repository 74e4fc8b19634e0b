// The record's system part on Windows: SHA-256 by the system's BCrypt
// (bcrypt.dll), the UTC clock and the computer's name.
#include "record/record.h"
#include "record/random_switch.h"
#include "record/record_text.h"

#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace record {

namespace {

// One SHA-256 hash object of BCrypt, released on every way out.
class Sha256 {
public:
    // A failed step leaves hash_ null, which ready() reports; update() and finish() may be called
    // only when ready() is true.
    Sha256()
    {
        if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
            alg_ = nullptr;
        else if (BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) != 0)
            hash_ = nullptr;
    }
    ~Sha256()
    {
        // The hash goes before the provider it was made from. Each handle is checked by itself
        // because the provider may have opened when the hash could not be made.
        if (hash_)
            BCryptDestroyHash(hash_);
        if (alg_)
            BCryptCloseAlgorithmProvider(alg_, 0);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ready() const { return hash_ != nullptr; }
    bool update(const unsigned char* data, size_t n)
    {
        // BCrypt declares its input pointer without const but only reads from it. The length is
        // cut to 32 bits here, which is why sha256_into feeds a large buffer in parts.
        return BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0) == 0;
    }
    // Ends the hash: it was not created as reusable, so one object gives one digest.
    bool finish(unsigned char (&digest)[32]) { return BCryptFinishHash(hash_, digest, 32, 0) == 0; }

private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::string sha256_file(const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return {};
    }
    Sha256 sha;
    bool ok = sha.ready();
    std::string why = ok ? "" : "the system's SHA-256 is not available";
    static unsigned char block[65536];
    while (ok) {
        const size_t n = std::fread(block, 1, sizeof block, file);
        if (n > 0 && !sha.update(block, n)) {
            ok = false;
            why = "the system's SHA-256 failed";
        }
        // A short read is either the end of the file or an error, and only ferror tells them
        // apart. An empty file skips update and still gets a digest, that of no bytes.
        if (n < sizeof block) {
            if (std::ferror(file)) {
                ok = false;
                why = std::strerror(errno);
            }
            break;
        }
    }
    std::fclose(file);
    unsigned char digest[32];
    if (ok && !sha.finish(digest)) {
        ok = false;
        why = "the system's SHA-256 failed";
    }
    if (!ok) {
        if (error)
            *error = path + ": " + why;
        return {};
    }
    // Reached only when every read, update and the finish succeeded, so digest is filled.
    return hex_text(digest, sizeof digest);
}

std::string sha256_bytes(const uint8_t* bytes, size_t size)
{
    Sha256 sha;
    unsigned char digest[32];
    // BCrypt takes at most 4 GiB a call; a unit's file is far smaller.
    if (!sha.ready() || (size > 0 && !sha.update(bytes, size)) || !sha.finish(digest))
        return {};
    return hex_text(digest, sizeof digest);
}

bool sha256_into(const void* data, size_t size, uint8_t (&digest)[32])
{
    // BCrypt takes a ULONG length: larger buffers go in parts.
    Sha256 sha;
    if (!sha.ready())
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Parts of at most 1 GiB: a buffer of 2.5 GiB goes as 1, 1 and 0.5. With size 0 the loop
        // is skipped and the digest is that of empty input.
        const size_t n = size < 0x40000000u ? size : 0x40000000u;
        if (!sha.update(p, n))
            return false;
        p += n;
        size -= n;
    }
    return sha.finish(digest);
}

std::string utc_now()
{
    const time_t t = time(nullptr);
    tm utc{};
    // The Windows gmtime_s takes the destination first, the reverse of the C standard's order.
    gmtime_s(&utc, &t);
    return utc_text(utc);
}

std::string host_name()
{
    wchar_t name[256] = {};
    // Going in, size is the buffer's capacity in characters; coming back, it is the name's length
    // without the terminating null.
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0)
        return {};
    // The first call only measures the UTF-8 length, the second fills the string. As the length
    // passed has no terminating null, n counts none either.
    const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

std::string new_run_id()
{
    if (random_source_fails())
        return {};
    unsigned char bytes[16] = {};
    // The null algorithm handle is allowed only together with the system-preferred flag.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return {};  // no id rather than one every such run shares
    return run_id_from_bytes(bytes);
}

}  // namespace record
