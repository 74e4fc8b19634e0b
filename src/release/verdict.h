// The verdict on a firmware folder: whether it holds a release, whether
// that release is signed by a trusted key, and whether the unit files are
// the release's. It works on the bytes the caller has already read, never
// on the files: what it checks is what the caller then sends.
#pragma once

#include <string>
#include <vector>

#include "release/encoding.h"
#include "release/keyring.h"
#include "release/manifest.h"

namespace release {

// One unit file found in the folder, or given for a unit from elsewhere.
struct UnitBytes {
    std::string file;              // its name in the folder ("RAX.HEX", "rax.hex"), or its path
    const Bytes* bytes = nullptr;  // as read; null: present but not read, as it will not be sent
    int station = -1;              // the unit it is for; -1: the unit its name says
};

struct Input {
    const Bytes* manifest = nullptr;   // the manifest as read; null: the folder has none
    const Bytes* signature = nullptr;  // the signature as read; null: the folder has none
    std::string manifest_file = MANIFEST_FILE;    // their names in the folder, for messages
    std::string signature_file = SIGNATURE_FILE;
    std::vector<UnitBytes> units;      // every unit file in the folder
    bool require_signed = false;       // the site's policy: only releases signed by a trusted key
    bool require_complete = false;     // every unit file the manifest names must be there
    std::string machine_type;          // the site's machine type; "" when it sets none
};

// What the site asks of a folder before anything is sent: its policy (a
// release signed by a trusted key, and whole) and its machines' type.
struct SitePolicy {
    bool require_release = false;
    std::string machine_type;  // "" when the site sets none
};

// `input` as the site asks: signed and complete under the policy, and of
// the site's machine type.
void apply_policy(const SitePolicy& policy, Input* input);

enum class Verdict {
    None,      // no manifest: a plain folder, downloaded as ever
    Unsigned,  // a manifest without a signature, whose units match
    Signed,    // signed by a trusted key, units matching
    Refused,   // nothing may be sent; `problems` says why
};

enum class Cause {
    Policy,        // the site asks for a signed release and this is none, or unsigned
    Manifest,      // the manifest is damaged, or a signature has no manifest
    Signature,     // the signature file is damaged
    Mismatch,      // the signature does not verify: manifest or signature changed
    UntrustedKey,  // signed by a key this computer does not trust
    System,        // the system could not check the signature
    UnitDiffers,   // a unit file is not the release's (size or SHA-256)
    UnitExtra,     // a unit file in the folder that the release does not name
    UnitMissing,   // a unit file the release names is not there (only when complete is required)
    Unreadable,    // a file of the folder cannot be read
    Older,         // older than the release that last went into the machine (release/older.h)
    NotComparable, // under the policy: which of the two releases is newer cannot be told
    MachineType,   // the release is for another machine type, or names none under the policy
    KeyConflict,   // two trusted keys have one name: the site's keys need mending
    RevokedKey,    // signed by a key the site has revoked
};

struct Problem {
    Cause cause;
    std::string file;   // the file it is about
    std::string brief;  // short, for the dialog's folder line
    std::string text;   // the whole reason, with what to do
};

struct Result {
    Verdict verdict = Verdict::None;
    std::vector<Problem> problems;  // when refused: the first is the reason
    std::string name, version, machine_type;  // of the manifest, when it could be read
    std::string manifest_sha256;    // of the manifest's bytes; "" without one
    std::string signed_by;          // the trusted key's name, marked when it is the user's own
    std::string key;                // its fingerprint, or the one the manifest names
    std::vector<std::string> matched;   // unit files whose bytes are the release's
    std::vector<std::string> missing;   // unit files the release names that the folder lacks
    std::vector<std::string> key_problems;  // the keyring's: key files skipped, and why
};

Result check(const Input& input, const Keyring& keyring);

// "signed", "unsigned", "none", "refused".
const char* verdict_name(Verdict verdict);
// "policy", "manifest", "signature", "mismatch", "untrusted-key", "system",
// "unit-differs", "unit-extra", "unit-missing", "unreadable", "machine-type",
// "key-conflict", "revoked-key", "older", "not-comparable".
const char* cause_name(Cause cause);

// The folder line: "Release 4.12, signed by Velmora Service", "Unsigned
// release 4.12", "No release (plain folder)", or the first problem's brief text.
std::string summary(const Result& result);

}  // namespace release
