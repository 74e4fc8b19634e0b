/*
 * Gathers a release's files from one folder and hands them on for a verdict. read_folder lists the
 * folder first, keeps the names that matter under an upper-case key, drops those that clash, and
 * reads what is left through read_bounded. A file it cannot take goes to `unreadable` and does not
 * fail the call, so a caller looks there too. folder_input then builds an Input that points into
 * the Folder, which must outlive it unchanged.
 */
#include "release/folder.h"

#include <map>
#include <system_error>

#include "release/files.h"
#include "release/manifest.h"
#include "texts/texts.h"

namespace release {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

bool read_folder(const fs::path& dir, Folder* folder, std::string* error, bool read_units)
{
    *folder = Folder{};
    // The files of interest by their upper-case name: what the folder calls them.
    std::map<std::string, std::string> found;
    std::vector<std::string> clashes;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        const std::string key = upper(name);
        if (key != MANIFEST_FILE && key != SIGNATURE_FILE && unit_station(name) < 0)
            continue;
        if (const auto [place, added] = found.emplace(key, name); !added) {
            // Which of the two is meant is not guessed: neither is read.
            folder->unreadable.push_back(
                {name,
                 "the folder holds both " + place->second + " and " + name +
                     ", whose names differ only in case: remove the one that does not belong",
                 unit_station(name) < 0});
            // Erased after the loop, not here: with RAX.HEX, Rax.hex and rax.hex, erasing at the
            // second would let the third in as if it were alone.
            clashes.push_back(key);
        }
    }
    if (ec) {
        *error = path_text(dir) + ": " + ec.message();
        return false;
    }
    for (const std::string& key : clashes)
        found.erase(key);
    auto read = [&](const std::string& name, uint64_t max, FolderFile* out) {
        out->file = name;
        std::string why;
        // `name` is UTF-8, so the path is built from a u8string; a plain string would be read in
        // the local code page on Windows.
        if (!read_bounded(dir / fs::path(std::u8string(name.begin(), name.end())), max, &out->bytes, &why)) {
            folder->unreadable.push_back({name, name + ": " + why, unit_station(name) < 0});
            return false;
        }
        out->read = true;
        return true;
    };
    for (const auto& [key, name] : found) {
        FolderFile file;
        // One byte more than allowed, so that the readers can say it is too long.
        if (key == MANIFEST_FILE && read(name, MANIFEST_MAX + 1, &file))
            folder->manifest = std::move(file);
        else if (key == SIGNATURE_FILE && read(name, SIGNATURE_FILE_MAX + 1, &file))
            folder->signature = std::move(file);
    }
    // The map is in name order; the outer loop puts the units in station order. A unit whose read
    // fails is left out of `units`; with `read_units` off, each one found is listed with `read`
    // false.
    for (int station = 0; station < texts::UNIT_COUNT; ++station)
        for (const auto& [key, name] : found)
            if (unit_station(name) == station) {
                FolderFile file;
                file.file = name;
                if (!read_units || read(name, UNIT_FILE_MAX, &file))
                    folder->units.push_back(std::move(file));
            }
    return true;
}

Input folder_input(const Folder& folder)
{
    Input input;
    if (folder.manifest) {
        input.manifest = &folder.manifest->bytes;
        input.manifest_file = folder.manifest->file;
    }
    if (folder.signature) {
        input.signature = &folder.signature->bytes;
        input.signature_file = folder.signature->file;
    }
    // A unit that was named but not read gets a null pointer, which keeps it apart from an empty
    // file that was read.
    for (const FolderFile& unit : folder.units)
        input.units.push_back({unit.file, unit.read ? &unit.bytes : nullptr});
    return input;
}

}  // namespace release
