// The public keys this computer trusts to sign releases: PEM files
// ("openssl pkey -pubout", or an X.509 certificate) in a few folders, each
// key named by its file's name without ".pem" ("Velmora Service.pem" signs
// as "Velmora Service").
//
// The site's folders are the administrator's: Linux /etc/tervak/keys and
// /usr/share/tervak/keys, Windows %ProgramData%\Tervak\keys. A folder or key
// file there that a station user could have written (not the
// administrator's, writable by others, a link) is skipped with the reason.
// The user's own folder (~/.config/tervak/keys, %APPDATA%\Tervak\keys)
// counts only while the site's policy is off, and its keys sign as
// "NAME (your own key)". The site's revocation folder (/etc/tervak/revoked,
// %ProgramData%\Tervak\revoked) names keys that sign nothing any more.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "release/encoding.h"

namespace release {

struct TrustedKey {
    std::string name;         // the file's name without ".pem"
    std::string signer;       // shown as "signed by SIGNER": the name, marked when it is the user's own
    std::string path;         // the key file
    Point point{};
    bool has_point = true;    // false for a revoked fingerprint given without its key
    std::string fingerprint;  // SHA-256 of its SubjectPublicKeyInfo, lower-case hex
};

struct Keyring {
    std::vector<std::string> folders;    // looked in, in order
    std::vector<TrustedKey> keys;        // a key found twice counts once, by its first file
    std::vector<std::string> problems;   // "FILE: why" for key files and folders that were skipped
    std::vector<std::string> conflicts;  // two trusted keys of one name: the check refuses
    std::vector<TrustedKey> revoked;     // keys and fingerprints no longer trusted
};

// Where a key folder's keys come from, which says how far they are trusted.
enum class KeySource {
    Site,   // the administrator's: checked for owner, mode and links
    Own,    // the user's own: only while the policy is off, marked as theirs
    Given,  // named by the caller (tests, tools): taken as found
};

struct KeyFolder {
    std::filesystem::path path;
    KeySource source = KeySource::Given;
};

// This system's key folders: the site's, and the user's own only when
// `require_signed` (the site's policy) is off.
std::vector<KeyFolder> key_folders(bool require_signed);

// The site's folders of revoked keys (one on each system).
std::vector<std::filesystem::path> revoked_folders();

// The keys in `folders`: every file ending in ".pem" (any case), in
// folder order and then by file name, and the revoked keys of `revoked`
// (".pem" files, and files of fingerprints: one hexadecimal SHA-256 a line,
// '#' starts a comment). A missing folder has no keys; a file that is no
// P-256 public key, whose point is not on the curve, or that fails the
// site's checks is no key but one of `problems`.
Keyring load_keyring(const std::vector<KeyFolder>& folders,
                     const std::vector<std::filesystem::path>& revoked);

// The given folders' keys, taken as found.
Keyring load_keyring(const std::vector<std::filesystem::path>& folders);

// What this computer trusts under the policy `require_signed`.
Keyring trusted_keyring(bool require_signed);

// The trusted key of that fingerprint, or null; likewise among the revoked.
const TrustedKey* find_key(const Keyring& keyring, const std::string& fingerprint);
const TrustedKey* find_revoked(const Keyring& keyring, const std::string& fingerprint);

// A path as UTF-8 text, for messages and reports.
std::string path_text(const std::filesystem::path& path);

}  // namespace release
