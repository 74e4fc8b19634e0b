// Facts about a run that go into its report and the history: the SHA-256
// of a file as it is on disk, the time in UTC, this computer's name.
#pragma once

#include <string>

namespace record {

// Lower-case hex SHA-256 of the file's bytes; "" with `error` when it cannot be read.
std::string sha256_file(const std::string& path, std::string* error = nullptr);
// Now, as "2025-01-31T14:05:09Z".
std::string utc_now();
// The host name ("" if unknown).
std::string host_name();

}  // namespace record
