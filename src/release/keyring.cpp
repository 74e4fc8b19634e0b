/*
 * Builds the set of public keys that may sign releases, and the set of revoked ones, from folders
 * of key files. load_keyring lists each folder through folder_files and turns its files into
 * TrustedKeys with load_key, or into bare fingerprints with load_fingerprints. The KeySource
 * passed along decides which checks a folder and its files go through. What fails is noted in
 * `problems` and the rest goes on. Revoked keys are not taken out of `keys`, so a caller has to
 * ask find_revoked as well as find_key.
 */
#include "release/keyring.h"

#include <algorithm>
#include <system_error>

#include "record/record.h"
#include "release/files.h"
#include "release/manifest.h"
#include "release/p256.h"

namespace release {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ends_with_pem(const std::string& name)
{
    // The size must be above 4, so a file called just ".pem", which has no name to give a key,
    // does not count.
    return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".pem";
}

// The files of `folder` (all, or the ".pem" ones), by name; a site folder
// that fails its checks has none, and says why in `problems`.
std::vector<fs::path> folder_files(const fs::path& folder, KeySource source, bool pem_only,
                                   std::vector<std::string>* problems)
{
    std::vector<fs::path> files;
    std::string why;
    if (source == KeySource::Site) {
        switch (check_site_folder(folder, &why)) {
        // A site folder that does not exist is a normal state and leaves no entry in `problems`.
        case SiteFolder::Missing:
            return files;
        case SiteFolder::Bad:
            problems->push_back(path_text(folder) + ": skipped: " + why);
            return files;
        case SiteFolder::Good:
            break;
        }
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        // A link is listed too, so that the site's check can say it was skipped.
        if ((!pem_only || ends_with_pem(name)) && name[0] != '.')
            files.push_back(it->path());
    }
    // A missing folder is passed over in silence, as for the site. After other errors the files
    // listed so far are still used.
    if (ec && ec != std::errc::no_such_file_or_directory)
        problems->push_back(path_text(folder) + ": " + ec.message());
    // A directory listing comes in no set order; sorting fixes which file of a key held twice is
    // met first and kept.
    std::sort(files.begin(), files.end());
    return files;
}

bool read_file(const fs::path& file, KeySource source, Bytes* bytes, std::string* why)
{
    if (source == KeySource::Site)
        return read_site_file(file, KEY_FILE_MAX, bytes, why);
    // The user's own and given folders: regular files only, links followed.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        *why = "is not a regular file";
        return false;
    }
    return read_bounded(file, KEY_FILE_MAX, bytes, why);
}

// The key of a ".pem" file, or false with the reason in `problems`.
bool load_key(const fs::path& file, KeySource source, TrustedKey* key, std::vector<std::string>* problems)
{
    const std::string where = path_text(file);
    key->path = where;
    key->name = path_text(file.stem());
    key->signer = source == KeySource::Own ? key->name + " (your own key)" : key->name;
    std::string why;
    Bytes bytes, der;
    // The name is what people see as the signer, so it must pass the rules for a release's name
    // before the file is even opened.
    if (!valid_name(key->name, &why)) {
        problems->push_back(where + ": the file's name cannot name a key: " + why);
        return false;
    }
    if (!read_file(file, source, &bytes, &why) || !read_public_key(bytes, &key->point, &der, &why)) {
        problems->push_back(where + ": " + why);
        return false;
    }
    // A point off the curve can verify nothing: it is a key problem here,
    // not a signature that "could not be checked" later. When the system
    // cannot tell, the key stays and its check says so.
    if (p256_key_check(key->point, &why) == P256Result::Bad) {
        problems->push_back(where + ": " + why);
        return false;
    }
    // The hash is taken over the decoded key, not the file's text, so line breaks or other
    // wrapping in the PEM file do not change the fingerprint.
    key->fingerprint = record::sha256_bytes(der.data(), der.size());
    // A key without a fingerprint must not get in: find_key would take two such keys for the same
    // one.
    if (key->fingerprint.empty()) {
        problems->push_back(where + ": the system's SHA-256 is not available");
        return false;
    }
    return true;
}

// Upper-case digits fail here, so the caller puts the line through lower first.
bool is_fingerprint(const std::string& text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A file of fingerprints: one a line, blanks and '#' comments ignored.
void load_fingerprints(const fs::path& file, Keyring* keyring)
{
    const std::string where = path_text(file);
    Bytes bytes;
    std::string why;
    if (!read_site_file(file, KEY_FILE_MAX, &bytes, &why)) {
        keyring->problems.push_back(where + ": " + why);
        return;
    }
    std::string text(bytes.begin(), bytes.end());
    size_t line_no = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // After a last line without a newline this lies one past the end of the text, which ends
        // the loop.
        start = end + 1;
        ++line_no;
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        // Trims blanks and the '\r' of Windows line ends. For " ab12 \r" the first character kept
        // is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters stay.
        line = lower(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        if (!is_fingerprint(line)) {
            keyring->problems.push_back(where + ": line " + std::to_string(line_no) +
                                        " is not a SHA-256 fingerprint (64 hexadecimal digits)");
            continue;
        }
        TrustedKey key;
        key.path = where;
        key.fingerprint = line;
        // Just the hash is known and `point` stays at its default, so `has_point` must be looked
        // at before `point` is used.
        key.has_point = false;
        keyring->revoked.push_back(key);
    }
}

}  // namespace

// u8string gives UTF-8 on both systems; string() on Windows would convert to the local code page,
// which cannot hold every name.
std::string path_text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Keyring load_keyring(const std::vector<KeyFolder>& folders, const std::vector<fs::path>& revoked)
{
    Keyring keyring;
    for (const fs::path& folder : revoked)
        for (const fs::path& file : folder_files(folder, KeySource::Site, false, &keyring.problems)) {
            if (!ends_with_pem(path_text(file.filename()))) {
                load_fingerprints(file, &keyring);
                continue;
            }
            TrustedKey key;
            if (load_key(file, KeySource::Site, &key, &keyring.problems))
                keyring.revoked.push_back(key);
        }
    for (const KeyFolder& folder : folders) {
        keyring.folders.push_back(path_text(folder.path));
        for (const fs::path& file : folder_files(folder.path, folder.source, true, &keyring.problems)) {
            TrustedKey key;
            // load_key runs first because it fills in the fingerprint. A key already held is
            // skipped before names are compared, so a copy in a second folder is no conflict and
            // the earlier folder's file stands.
            if (!load_key(file, folder.source, &key, &keyring.problems) || find_key(keyring, key.fingerprint))
                continue;
            // One name, two keys: the verdict could not tell which signed.
            for (const TrustedKey& other : keyring.keys)
                if (lower(other.signer) == lower(key.signer))
                    keyring.conflicts.push_back("two trusted keys are named \"" + key.name + "\": " + other.path +
                                                " and " + key.path);
            // Added even after a conflict, which is recorded here and not resolved. Signers are
            // compared rather than names, so a site key and the user's own key from files of the
            // same name do not clash: the user's carries its mark.
            keyring.keys.push_back(key);
        }
    }
    return keyring;
}

Keyring load_keyring(const std::vector<fs::path>& folders)
{
    std::vector<KeyFolder> given;
    for (const fs::path& folder : folders)
        given.push_back({folder, KeySource::Given});
    // With no revoked folders passed, `revoked` stays empty.
    return load_keyring(given, {});
}

Keyring trusted_keyring(bool require_signed)
{
    return load_keyring(key_folders(require_signed), revoked_folders());
}

// The pointer leads into `keyring.keys`: it holds until that vector changes or the keyring is
// gone.
const TrustedKey* find_key(const Keyring& keyring, const std::string& fingerprint)
{
    for (const TrustedKey& key : keyring.keys)
        if (key.fingerprint == fingerprint)
            return &key;
    return nullptr;
}

const TrustedKey* find_revoked(const Keyring& keyring, const std::string& fingerprint)
{
    for (const TrustedKey& key : keyring.revoked)
        if (key.fingerprint == fingerprint)
            return &key;
    return nullptr;
}

}  // namespace release
