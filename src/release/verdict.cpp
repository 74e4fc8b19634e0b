/*
 * Works out one Result from the manifest, signature, units and keyring, in stages that can each
 * end in a refusal. check() hashes the manifest, parses it, has its signature verified over that
 * hash, then holds the machine type and lastly the units' sizes and SHA-256 against it. The Result
 * is handed from stage to stage, so a refusal carries what was learned before it. Failures up to
 * the machine type return at once, while unit failures pile up so that one pass names them all. A
 * SitePolicy counts only if apply_policy has put it into the Input before check() runs.
 */
#include "release/verdict.h"

#include <algorithm>

#include "record/record.h"
#include "release/p256.h"

namespace release {

namespace {

// Two lower-case digits for each byte, high half first: 0x4F gives "4f" and 0x05 gives "05", so 32
// bytes make 64 characters. check() compares this text with the manifest's SHA-256 as a plain
// string, so its case and length matter.
std::string hex(const uint8_t (&digest)[32])
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += HEX[byte >> 4];
        text += HEX[byte & 15];
    }
    return text;
}

// Where a key can be installed, for the texts: "/etc/tervak/keys or ...".
std::string key_places(const Keyring& keyring)
{
    // An empty list would leave a hole in the sentence it is put into, so a general phrase stands
    // in.
    if (keyring.folders.empty())
        return "a key folder";
    std::string text;
    // The separator goes before each folder but the first, and the last one gets " or ": a, b and
    // c give "a, b or c", while two folders give "a or b" with no comma.
    for (size_t i = 0; i < keyring.folders.size(); ++i)
        text += (i == 0 ? "" : i + 1 == keyring.folders.size() ? " or " : ", ") + keyring.folders[i];
    return text;
}

// Works on a copy, so the caller has to return or assign the value for the refusal to count.
// Earlier problems stay in front, which makes the first one given the reason that summary() shows.
// The other fields, such as the version and the digest, pass through unchanged.
Result refuse(Result result, Cause cause, std::string file, std::string brief, std::string text)
{
    result.verdict = Verdict::Refused;
    result.problems.push_back({cause, std::move(file), std::move(brief), std::move(text)});
    return result;
}

// Both texts are joined straight onto a sentence and so begin with a space. POLICY has no full
// stop, because its users go on with a colon and what to do.
const char* REFETCH = " Get the release folder again as its maker shipped it.";
const char* POLICY = " This station downloads only releases signed by a trusted key";

// A release signed by a key the site has revoked: refused, whatever else.
bool refuse_revoked(const std::string& sig, const Manifest& manifest, const TrustedKey& revoked, Result* result)
{
    // The key is recorded even though the release is refused. signed_by stays empty, as no trusted
    // signer was established.
    result->key = revoked.fingerprint;
    *result = refuse(*result, Cause::RevokedKey, sig, "Refused: signed by a revoked key",
                     "Release " + manifest.version + " is signed by a revoked key (fingerprint " +
                         revoked.fingerprint + ", revoked by " + revoked.path +
                         "). Do not use this release: ask its maker for one signed by a current key.");
    // Always false, so that check_signature can refuse and return in one statement.
    return false;
}

// Which key signed the manifest, when it is signed: fills signed_by and
// key, or returns the refusal.
bool check_signature(const Input& input, const Manifest& manifest, const uint8_t (&digest)[32],
                     const Keyring& keyring, Result* result)
{
    const std::string& sig = input.signature_file;
    const std::string& mf = input.manifest_file;
    RS rs;
    std::string why;
    // The signature pointer is used without a test: check() calls this function only when there is
    // one. A signature that cannot be parsed ends here, before any key is looked at.
    if (!read_signature(*input.signature, &rs, &why)) {
        *result = refuse(*result, Cause::Signature, sig, "Refused: " + sig + " is damaged",
                         "The signature " + sig + " cannot be read: " + why + "." + REFETCH);
        return false;
    }
    std::vector<const TrustedKey*> candidates;
    // Any conflict in the keyring refuses a readable signature, even when the key that made it is
    // not one of the clashing pair. Only the first conflict is told.
    if (!keyring.conflicts.empty()) {
        *result = refuse(*result, Cause::KeyConflict, sig, "Refused: two trusted keys of one name",
                         "The signature " + sig + " cannot be told apart: " + keyring.conflicts.front() +
                             ". Ask the administrator to keep one key of each name.");
        return false;
    }
    // A manifest that names its key narrows the check to that key: no other is tried, even if it
    // would verify. Revocation is looked up first, so a fingerprint that is both trusted and
    // revoked is refused as revoked, before any verification.
    if (!manifest.key.empty()) {
        if (const TrustedKey* revoked = find_revoked(keyring, manifest.key))
            return refuse_revoked(sig, manifest, *revoked, result);
        const TrustedKey* key = find_key(keyring, manifest.key);
        if (key == nullptr) {
            // This is the fingerprint the manifest claims; no signature has been verified against
            // it.
            result->key = manifest.key;
            *result = refuse(*result, Cause::UntrustedKey, sig, "Refused: signed by an untrusted key",
                             "The signature " + sig + " of release " + manifest.version +
                                 " is by a key that this computer does not trust (fingerprint " +
                                 manifest.key.substr(0, 16) +
                                 "...). If you trust its maker, install their public key in " +
                                 key_places(keyring) + "; otherwise do not use this release.");
            return false;
        }
        candidates.push_back(key);
    } else {
        // With no key named, every trusted key is a candidate. Revoked ones follow, except those
        // without a point, which cannot verify anything, and those that find_key already finds
        // among the trusted. The pointers lead into the keyring, which must stay unchanged while
        // they are used.
        for (const TrustedKey& key : keyring.keys)
            candidates.push_back(&key);
        // A revoked key is tried too, so that its signature is named for what it is.
        for (const TrustedKey& key : keyring.revoked)
            if (key.has_point && find_key(keyring, key.fingerprint) == nullptr)
                candidates.push_back(&key);
    }
    // Keeps the last failure to run a check, which is not the same as a signature checked and
    // found bad. It does not end the loop, since a later candidate may still verify.
    std::string failure;
    for (const TrustedKey* key : candidates) {
        std::string error;
        switch (p256_verify(key->point, digest, rs, &error)) {
        case P256Result::Good:
            // Asked again for a key that has verified: when the manifest names no key, nothing
            // before this has looked for a trusted key that is revoked too.
            if (const TrustedKey* revoked = find_revoked(keyring, key->fingerprint))
                return refuse_revoked(sig, manifest, *revoked, result);
            // The signer's name is filled in only here, after a good verification. A later
            // refusal, for the machine type or a unit, leaves it in place, so the verdict and not
            // this name tells whether the release may go in.
            result->signed_by = key->signer;
            result->key = key->fingerprint;
            return true;
        case P256Result::Bad:
            break;
        case P256Result::Unavailable:
            failure = key->name + ": " + error;
            break;
        }
    }
    // A key that could not be tried might have been the signer, so this comes before any talk of a
    // mismatch: if key A is bad and key B unavailable, the cause is System.
    if (!failure.empty()) {
        *result = refuse(*result, Cause::System, sig, "Refused: the signature could not be checked",
                         "The signature " + sig + " could not be checked: " + failure + ".");
        return false;
    }
    // Nothing verified it, and nothing trusted could have.
    if (manifest.key.empty() && keyring.keys.empty()) {
        *result = refuse(*result, Cause::UntrustedKey, sig, "Refused: no trusted key",
                         "No key to check " + sig + " is trusted on this computer. Install the "
                         "public key of the release's maker in " + key_places(keyring) + ".");
        return false;
    }
    // With a named key only that one was tried, so the text can speak of a change after signing.
    // Without one, a key that is not installed is just as possible. The number told there counts
    // the trusted keys only, though revoked ones may have been tried as well.
    if (!manifest.key.empty()) {
        result->key = manifest.key;
        *result = refuse(*result, Cause::Mismatch, sig, "Refused: the signature does not match",
                         "The signature " + sig + " does not match the manifest " + mf +
                             ": one of them was changed after signing." + REFETCH);
    } else {
        *result = refuse(*result, Cause::Mismatch, sig, "Refused: the signature does not match",
                         "The signature " + sig + " matches none of the " +
                             std::to_string(keyring.keys.size()) +
                             " keys trusted on this computer: the manifest or the signature was "
                             "changed after signing, or its maker's key is not installed here." +
                             REFETCH);
    }
    return false;
}

// "TOL.HEX", "TOL.HEX and VIK.HEX", "RAX.HEX, TOL.HEX and VIK.HEX".
std::string file_list(const std::vector<std::string>& files)
{
    std::string text;
    for (size_t i = 0; i < files.size(); ++i)
        text += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    return text;
}

// The site's machine type against the manifest's: another type is refused,
// and under the policy a release that names none, since it cannot be known
// to fit.
bool check_machine_type(const Input& input, const Manifest& manifest, Result* result)
{
    const std::string& site = input.machine_type;
    // Types are compared character by character, so a difference in case alone makes another type.
    // A site without a type accepts whatever the manifest names.
    if (site.empty() || manifest.machine_type == site)
        return true;
    const std::string release = "Release " + manifest.version;
    if (!manifest.machine_type.empty()) {
        *result = refuse(*result, Cause::MachineType, input.manifest_file,
                         "Refused: release for machine type " + manifest.machine_type + ", not " + site,
                         release + " is for machine type " + manifest.machine_type +
                             "; this station's machines are of type " + site +
                             ". Use the release made for machine type " + site + ".");
        return false;
    }
    // Reached only when the site has a type and the manifest names none. Without the policy this
    // passes, and the empty result.machine_type is the only sign of it.
    if (!input.require_signed)
        return true;
    *result = refuse(*result, Cause::MachineType, input.manifest_file,
                     "Refused: release names no machine type",
                     release + " names no machine type; this station's machines are of type " + site +
                         " and it downloads only releases made for that type. Ask the release's "
                         "maker for a release with \"machine-type " + site + "\" in " +
                         input.manifest_file + ".");
    return false;
}

}  // namespace

// The policy can only tighten the two flags: true turns both on, false leaves what the caller had
// set. The machine type is overwritten instead, so an empty one clears what the input held.
void apply_policy(const SitePolicy& policy, Input* input)
{
    input->require_signed = input->require_signed || policy.require_release;
    input->require_complete = input->require_complete || policy.require_release;
    input->machine_type = policy.machine_type;
}

// The order of the stages decides which reason is given: a release with a bad signature and the
// wrong machine type is refused for its signature alone, and its units are not compared.
Result check(const Input& input, const Keyring& keyring)
{
    Result result;
    // Copied before the first return, so that skipped key files are told even for a plain folder.
    result.key_problems = keyring.problems;
    const std::string& mf = input.manifest_file;
    if (input.manifest == nullptr) {
        // A signature on its own is refused whatever the policy. With neither file, and no policy,
        // the default verdict None goes back and no unit is compared.
        if (input.signature != nullptr)
            return refuse(result, Cause::Manifest, input.signature_file,
                          "Refused: " + input.signature_file + " without " + mf,
                          "The folder holds the signature " + input.signature_file +
                              " but not the manifest " + mf + " that it signs." + REFETCH);
        if (input.require_signed)
            return refuse(result, Cause::Policy, mf, "Refused: no release in this folder",
                          "This folder holds no release (no " + mf + ")." + POLICY +
                              ": use the release folder as its maker shipped it, with " + mf +
                              " and " + input.signature_file + " beside the HEX files.");
        return result;
    }

    // One hash serves twice: the signature is verified over it, and the Result carries it as text.
    // It covers the raw bytes before parsing, so even a changed line end gives another digest.
    uint8_t digest[32];
    if (!record::sha256_into(input.manifest->data(), input.manifest->size(), digest))
        return refuse(result, Cause::System, mf, "Refused: the release could not be checked",
                      "The manifest " + mf + " could not be checked: the system's SHA-256 is not available.");
    result.manifest_sha256 = hex(digest);

    Manifest manifest;
    std::string why;
    if (!read_manifest(*input.manifest, &manifest, &why))
        return refuse(result, Cause::Manifest, mf, "Refused: " + mf + " is damaged",
                      "The manifest " + mf + " cannot be read: " + why + "." + REFETCH);
    // Filled in before the signature is checked, so that the refusals below can still name the
    // release. Until the verdict is Signed these are only the manifest's own claims.
    result.name = manifest.name;
    result.version = manifest.version;
    result.machine_type = manifest.machine_type;

    // check_signature has already written the refusal when it returns false. A missing signature
    // is not judged here but after the units.
    if (input.signature != nullptr && !check_signature(input, manifest, digest, keyring, &result))
        return result;
    // The signer's name is shown as the verdict: it must read as its bytes do.
    if (const uint32_t bidi = bidi_control(result.signed_by))
        return refuse(result, Cause::UntrustedKey, input.signature_file,
                      "Refused: the signing key's name is not plain text",
                      "The key that signed " + input.signature_file + " has a name with a bidirectional control "
                      "character (" + code_point_name(bidi) + "), which makes it show other than it is. "
                      "Rename its key file to plain text.");
    if (!check_machine_type(input, manifest, &result))
        return result;

    const std::string release = "release " + manifest.version;
    // Units are paired with manifest entries by station, not by the spelling of the file name. A
    // station the caller gives wins, 0 included; a negative one falls back on the name.
    auto station_of = [](const UnitBytes& unit) { return unit.station >= 0 ? unit.station : unit_station(unit.file); };
    // Two passes are needed: this one finds files the manifest does not name, the next finds
    // entries that are missing or differ. Neither returns early, so each bad file gets its own
    // problem.
    for (const UnitBytes& unit : input.units) {
        const int station = station_of(unit);
        const bool named = std::any_of(manifest.units.begin(), manifest.units.end(),
                                       [&](const ManifestUnit& u) { return unit_station(u.file) == station; });
        if (!named)
            result = refuse(result, Cause::UnitExtra, unit.file, "Refused: " + unit.file + " is not in the release",
                            unit.file + " is in the folder but is not part of " + release +
                                ". It may come from another release: remove it, or get the "
                                "release folder again.");
    }
    for (const ManifestUnit& entry : manifest.units) {
        const int station = unit_station(entry.file);
        const auto found = std::find_if(input.units.begin(), input.units.end(),
                                        [&](const UnitBytes& u) { return station_of(u) == station; });
        if (found == input.units.end()) {
            // Noted even when a partial folder is allowed; whether it refuses the release is
            // decided after the loop.
            result.missing.push_back(entry.file);
            continue;
        }
        // A file that was not read counts as present, so it does not break completeness, but it is
        // not listed as matched because nothing was compared.
        if (found->bytes == nullptr)
            continue;
        const Bytes& bytes = *found->bytes;
        const std::string& file = found->file;
        // The size is compared first: it spares the hashing and lets the message give both
        // numbers, such as 1000 bytes against 1024.
        if (bytes.size() != entry.size) {
            result = refuse(result, Cause::UnitDiffers, file, "Refused: " + file + " differs from the release",
                            file + " is not " + release + "'s: it has " + std::to_string(bytes.size()) +
                                " bytes, the release's has " + std::to_string(entry.size) + "." +
                                REFETCH);
            continue;
        }
        uint8_t unit_digest[32];
        if (!record::sha256_into(bytes.data(), bytes.size(), unit_digest)) {
            result = refuse(result, Cause::System, file, "Refused: the release could not be checked",
                            file + " could not be checked: the system's SHA-256 is not available.");
            continue;
        }
        // Equal sizes can still hide changed bytes, so only the hash settles a match.
        if (hex(unit_digest) != entry.sha256) {
            result = refuse(result, Cause::UnitDiffers, file, "Refused: " + file + " differs from the release",
                            file + " is not " + release + "'s: its SHA-256 differs from the release's (same size, " +
                                std::to_string(bytes.size()) + " bytes)." + REFETCH);
            continue;
        }
        result.matched.push_back(file);
    }
    // One reason naming every missing file: a release goes in whole or not at all.
    if (input.require_complete && !result.missing.empty()) {
        const std::string files = file_list(result.missing);
        const bool one = result.missing.size() == 1;
        result = refuse(result, Cause::UnitMissing, result.missing.front(),
                        "Refused: " + files + (one ? " is" : " are") + " missing",
                        "Release " + manifest.version + " is incomplete: " + files + (one ? " is" : " are") +
                            " not in the folder. A release is downloaded whole, so that no unit is "
                            "left on other firmware." + REFETCH);
    }
    // Has to come before the verdicts below, which would otherwise overwrite a refusal from the
    // unit loops.
    if (result.verdict == Verdict::Refused)
        return result;

    // Judged last, so an unsigned release with a differing unit is refused for the unit, and this
    // reason is given only when the rest fits.
    if (input.signature == nullptr) {
        if (input.require_signed)
            return refuse(result, Cause::Policy, input.signature_file,
                          "Refused: release " + manifest.version + " is not signed",
                          "Release " + manifest.version + " is not signed (no " + input.signature_file +
                              ")." + POLICY + ": ask the release's maker for its signature " +
                              input.signature_file + ".");
        result.verdict = Verdict::Unsigned;
        return result;
    }
    result.verdict = Verdict::Signed;
    return result;
}

const char* verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::None:
        return "none";
    case Verdict::Unsigned:
        return "unsigned";
    case Verdict::Signed:
        return "signed";
    case Verdict::Refused:
        return "refused";
    }
    return "refused";
}

// check() itself gives neither Older, NotComparable nor Unreadable. A new cause needs its case
// here, or it is reported as "system".
const char* cause_name(Cause cause)
{
    switch (cause) {
    case Cause::Policy:
        return "policy";
    case Cause::Manifest:
        return "manifest";
    case Cause::Signature:
        return "signature";
    case Cause::Mismatch:
        return "mismatch";
    case Cause::UntrustedKey:
        return "untrusted-key";
    case Cause::System:
        return "system";
    case Cause::UnitDiffers:
        return "unit-differs";
    case Cause::UnitExtra:
        return "unit-extra";
    case Cause::UnitMissing:
        return "unit-missing";
    case Cause::Older:
        return "older";
    case Cause::NotComparable:
        return "not-comparable";
    case Cause::Unreadable:
        return "unreadable";
    case Cause::MachineType:
        return "machine-type";
    case Cause::KeyConflict:
        return "key-conflict";
    case Cause::RevokedKey:
        return "revoked-key";
    }
    return "system";
}

std::string summary(const Result& result)
{
    switch (result.verdict) {
    case Verdict::None:
        return "No release (plain folder)";
    case Verdict::Unsigned:
        return "Unsigned release " + result.version;
    case Verdict::Signed:
        return "Release " + result.version + ", signed by " + result.signed_by;
    case Verdict::Refused:
        break;
    }
    // Only the first problem is shown, so code that adds a more important reason later has to put
    // it in front.
    return result.problems.empty() ? "Refused" : result.problems.front().brief;
}

}  // namespace release
