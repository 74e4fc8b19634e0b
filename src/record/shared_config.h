// How Tervak reaches the plant's shared record, from the settings "Record/..."
// (settings/site.h): an ODBC connection string or DSN name, and where the
// credentials are when the DSN does not keep them. No password ever comes
// from the command line, and none is ever shown: every message about the
// connection is cleared of the secrets it was made with.
#pragma once

#include <string>
#include <vector>

namespace record {

constexpr int SHARED_TIMEOUT_DEFAULT = 5;  // seconds
constexpr int SHARED_TIMEOUT_MAX = 300;

struct SharedConfig {
    // "Record/Connection": "DSN=plant", a DSN name alone ("plant"), or a whole
    // connection string ("Driver={PostgreSQL Unicode};Servername=db1;Database=plant").
    std::string connection;
    // "Record/Credentials": a file of NAME=value lines (UID=..., PWD=...) added
    // to the connection string; it must be readable by its owner only.
    std::string credentials;
    // "Record/Timeout": the longest a connection or a statement may take, and
    // what the send at the end of a run may add to the run.
    int timeout = SHARED_TIMEOUT_DEFAULT;

    bool configured() const { return !connection.empty(); }
};

// The connection string for the driver manager: the setting (a DSN name made
// "DSN=name") with the credentials file's attributes added. `secrets` gets
// the values never to be shown (passwords). False with `error` (naming no
// secret) when the setting holds a password itself, or the credentials file
// cannot be read, is readable by others, or is not NAME=value lines.
bool shared_connection_string(const SharedConfig& config, std::string* connection,
                              std::vector<std::string>* secrets, std::string* error);

// `text` with every secret in it replaced by "***".
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

// The system's part (credentials_posix.cpp, credentials_win32.cpp): "" when
// the file at `path` may hold credentials, a regular file that only its
// owner, the user running Tervak, can read; else why not.
std::string credentials_file_problem(const std::string& path);
// Its content (at most `max` bytes); false with `error`.
bool credentials_file_read(const std::string& path, size_t max, std::string* text, std::string* error);

}  // namespace record
