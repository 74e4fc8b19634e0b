// The public keys this computer trusts to sign releases: PEM files
// ("openssl pkey -pubout") in a few folders, each key named by its file's
// name without ".pem" ("Velmora Service.pem" signs as "Velmora Service").
//
// Linux: /etc/tervak/keys (the site's), /usr/share/tervak/keys (the
// package's), then $XDG_CONFIG_HOME/tervak/keys (~/.config/tervak/keys).
// Windows: %ProgramData%\Tervak\keys, then %APPDATA%\Tervak\keys.
// The environment variable TERVAK_KEY_DIRS, when set, replaces the list
// (folders separated by ':' on Linux, ';' on Windows): for tests, and for a
// station that keeps its keys elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "release/encoding.h"

namespace release {

struct TrustedKey {
    std::string name;         // shown as "signed by NAME"
    std::string path;         // the key file
    Point point;
    std::string fingerprint;  // SHA-256 of its SubjectPublicKeyInfo, lower-case hex
};

struct Keyring {
    std::vector<std::string> folders;   // looked in, in order
    std::vector<TrustedKey> keys;       // a key found twice counts once, by its first file
    std::vector<std::string> problems;  // "FILE: why" for key files that could not be used
};

// This system's key folders (one file per system), or TERVAK_KEY_DIRS's.
std::vector<std::filesystem::path> key_folders();

// The keys in `folders`: every regular file ending in ".pem" (any case),
// in folder order and then by file name. A missing folder has no keys; a
// file that is no P-256 public key, or whose point is not on the curve, is
// no key but one of `problems`.
Keyring load_keyring(const std::vector<std::filesystem::path>& folders);

// The key of that fingerprint, or null.
const TrustedKey* find_key(const Keyring& keyring, const std::string& fingerprint);

// A path as UTF-8 text, for messages and reports.
std::string path_text(const std::filesystem::path& path);

// Splits a TERVAK_KEY_DIRS value at `separator`; empty parts are dropped.
std::vector<std::filesystem::path> split_folders(const std::string& value, char separator);

}  // namespace release
