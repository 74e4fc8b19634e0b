// Facts about a run that go into its report and the history: the SHA-256
// of a file as it is on disk or of bytes in memory, the time in UTC, this
// computer's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

// Lower-case hex SHA-256 of the file's bytes; "" with `error` when it cannot be read.
std::string sha256_file(const std::string& path, std::string* error = nullptr);
// SHA-256 of `size` bytes in memory into `digest`; false when the system's
// hash is not available (Windows only; never on Linux).
bool sha256_bytes(const void* data, size_t size, uint8_t (&digest)[32]);
// The same as lower-case hex; "" when the hash is not available.
std::string sha256_hex(const void* data, size_t size);
// Now, as "2025-01-31T14:05:09Z".
std::string utc_now();
// The host name ("" if unknown).
std::string host_name();

}  // namespace record
