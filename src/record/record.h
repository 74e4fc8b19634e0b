// Facts about a run that go into its report and the history: the SHA-256
// of a file (on disk, or as read), the time in UTC, this computer's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

// Lower-case hex SHA-256 of the file's bytes; "" with `error` when it cannot be read.
std::string sha256_file(const std::string& path, std::string* error = nullptr);
// The same of bytes in memory (a unit's file as the run read it); "" only
// when the system's hash is not available.
std::string sha256_bytes(const uint8_t* bytes, size_t size);
// The same as the 32 bytes of the digest (a release's manifest, whose
// signature is over them); false only when the system's hash is not available.
bool sha256_into(const void* data, size_t size, uint8_t (&digest)[32]);
// Now, as "2025-01-31T14:05:09Z".
std::string utc_now();
// The host name ("" if unknown).
std::string host_name();
// A new run id: a random (version 4) UUID, "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// "" when the system's random source fails.
std::string new_run_id();
// The run id form of 16 random bytes: the version and variant bits set.
std::string run_id_from_bytes(const unsigned char (&bytes)[16]);

}  // namespace record
