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

bool ends_with_pem(const std::string& name)
{
    if (name.size() <= 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".pem";
}

}  // namespace

std::string path_text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<fs::path> split_folders(const std::string& value, char separator)
{
    std::vector<fs::path> folders;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(separator, start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            folders.push_back(fs::path(std::u8string(value.begin() + static_cast<std::ptrdiff_t>(start),
                                                     value.begin() + static_cast<std::ptrdiff_t>(end))));
        start = end + 1;
    }
    return folders;
}

Keyring load_keyring(const std::vector<fs::path>& folders)
{
    Keyring keyring;
    for (const fs::path& folder : folders) {
        keyring.folders.push_back(path_text(folder));
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_error;
            if (it->is_regular_file(type_error) && ends_with_pem(path_text(it->path().filename())))
                files.push_back(it->path());
        }
        if (ec && ec != std::errc::no_such_file_or_directory)
            keyring.problems.push_back(path_text(folder) + ": " + ec.message());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string where = path_text(file);
            TrustedKey key;
            key.path = where;
            key.name = path_text(file.stem());
            std::string why;
            Bytes bytes, der;
            if (!valid_name(key.name, &why)) {
                keyring.problems.push_back(where + ": the file's name cannot name a key: " + why);
                continue;
            }
            if (!read_bounded(file, KEY_FILE_MAX, &bytes, &why) ||
                !read_public_key(bytes, &key.point, &der, &why)) {
                keyring.problems.push_back(where + ": " + why);
                continue;
            }
            // A point off the curve can verify nothing: it is a key problem
            // here, not a signature that "could not be checked" later. When
            // the system cannot tell, the key stays and its check says so.
            if (p256_key_check(key.point, &why) == P256Result::Bad) {
                keyring.problems.push_back(where + ": " + why);
                continue;
            }
            key.fingerprint = record::sha256_bytes(der.data(), der.size());
            if (key.fingerprint.empty()) {
                keyring.problems.push_back(where + ": the system's SHA-256 is not available");
                continue;
            }
            if (find_key(keyring, key.fingerprint) == nullptr)
                keyring.keys.push_back(key);
        }
    }
    return keyring;
}

const TrustedKey* find_key(const Keyring& keyring, const std::string& fingerprint)
{
    for (const TrustedKey& key : keyring.keys)
        if (key.fingerprint == fingerprint)
            return &key;
    return nullptr;
}

}  // namespace release
