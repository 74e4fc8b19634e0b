/*
 * Gathers a run's facts from Linux: hashes through Nettle, the clock, the host name and the
 * kernel's random source. The three hash functions follow the same steps of init, update and
 * digest, and differ in where the bytes come from and whether hex or raw bytes go out. Failures
 * are returned as empty strings, and no state is kept between calls.
 */
#include "record/record.h"
#include "record/record_text.h"
#include "record/random_switch.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace record {

// Hashes block by block, so memory use does not grow with the file. A read error part way gives
// "", not the hash of what was read so far.
std::string sha256_file(const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return {};
    }
    sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = path + ": " + std::strerror(errno);
            close(fd);
            return {};
        }
        if (n == 0)
            break;
        sha256_update(&ctx, static_cast<size_t>(n), block);
    }
    close(fd);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hex_text(digest, sizeof digest);
}

std::string sha256_bytes(const uint8_t* bytes, size_t size)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, bytes);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hex_text(digest, sizeof digest);
}

// Nettle is linked in, so the false that the interface allows does not occur here.
bool sha256_into(const void* data, size_t size, uint8_t (&digest)[32])
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, static_cast<const uint8_t*>(data));
    sha256_digest(&ctx, sizeof digest, digest);
    return true;
}

std::string utc_now()
{
    const time_t t = time(nullptr);
    tm utc{};
    gmtime_r(&t, &utc);
    return utc_text(utc);
}

std::string host_name()
{
    // One byte is held back because gethostname may leave a cut name without its terminating zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string new_run_id()
{
    if (random_source_fails())
        return {};
    unsigned char bytes[16] = {};
    size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted, so got counts up until all 16
    // are filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            return {};  // no id rather than one every such run shares
    }
    return run_id_from_bytes(bytes);
}

}  // namespace record
