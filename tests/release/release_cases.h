// The table of release cases, shared by the Linux tests and the Windows
// tests under Wine: each names a folder that make_fixtures.sh makes with
// openssl, and what Tervak must say of it. "Policy" cases are checked with
// the site's policy on (only releases signed by a trusted key); every
// other case with it off. The key folder trusts "Velmora Service" alone.
#pragma once

namespace releasetest {

struct ReleaseCase {
    const char* folder;    // under OUT/cases
    bool policy;           // the site asks for signed releases
    const char* verdict;   // "signed", "unsigned", "none", "refused"
    const char* cause;     // for "refused": the cause's name; else ""
    const char* file;      // for "refused": the file the reason names; else ""
    int verify_status;     // exit status of `tervak-cli release verify`
};

constexpr ReleaseCase RELEASE_CASES[] = {
    // Good releases, with the key's fingerprint in the manifest or without.
    {"signed", false, "signed", "", "", 0},
    {"signed-nokey", false, "signed", "", "", 0},
    {"lower-case", false, "signed", "", "", 0},
    {"crlf", false, "signed", "", "", 0},
    {"signed", true, "signed", "", "", 0},
    // No signature: shown as such, the units still checked.
    {"unsigned", false, "unsigned", "", "", 1},
    {"unsigned-altered", false, "refused", "unit-differs", "RAX.HEX", 1},
    // A unit changed after signing: one byte, its length, or swapped in
    // from another signed release of the same maker.
    {"byte-changed", false, "refused", "unit-differs", "RAX.HEX", 1},
    {"length-changed", false, "refused", "unit-differs", "SEV.HEX", 1},
    {"swapped", false, "refused", "unit-differs", "ZUN.HEX", 1},
    // A unit file that the release does not name.
    {"extra", false, "refused", "unit-extra", "TOL.HEX", 1},
    // A unit the release names is not there: a download goes on without
    // it, as ever ("FILE NOT FOUND !"); the release is not complete.
    {"missing", false, "signed", "", "", 1},
    // The manifest changed after signing.
    {"manifest-edited", false, "refused", "mismatch", "RELEASE.SIG", 1},
    // A good signature by a key this computer does not trust: named in the
    // manifest, or found by trying every trusted key.
    {"untrusted", false, "refused", "untrusted-key", "RELEASE.SIG", 1},
    {"untrusted-nokey", false, "refused", "mismatch", "RELEASE.SIG", 1},
    // Damaged signatures and manifests.
    {"sig-truncated", false, "refused", "signature", "RELEASE.SIG", 1},
    {"sig-garbage", false, "refused", "signature", "RELEASE.SIG", 1},
    {"manifest-truncated", false, "refused", "manifest", "RELEASE.TXT", 1},
    {"manifest-garbage", false, "refused", "manifest", "RELEASE.TXT", 1},
    {"sig-alone", false, "refused", "manifest", "RELEASE.SIG", 1},
    // A plain folder: downloaded as ever, unless the site's policy asks for
    // releases; the same for an unsigned release.
    {"plain", false, "none", "", "", 1},
    {"plain", true, "refused", "policy", "RELEASE.TXT", 1},
    {"unsigned", true, "refused", "policy", "RELEASE.SIG", 1},
    // Two of five units deleted: without the policy the others go as ever;
    // under it the release goes whole or not at all.
    {"five", true, "signed", "", "", 0},
    {"five-partial", false, "signed", "", "", 1},
    {"five-partial", true, "refused", "unit-missing", "TOL.HEX", 1},
    // Without a site machine type, any type or none is taken.
    {"type-m9", false, "signed", "", "", 0},
    {"no-type", true, "signed", "", "", 0},
    // A manifest saved as UTF-16, and a name hiding a right-to-left override.
    {"utf16", false, "refused", "manifest", "RELEASE.TXT", 1},
    {"bidi-name", false, "refused", "manifest", "RELEASE.TXT", 1},
};

}  // namespace releasetest
