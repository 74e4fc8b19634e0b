// A firmware folder as the release commands read it: the manifest, the
// signature and the five unit files, each found by its name in any case
// (folders come from Windows machines, whose names ignore case) and read
// once, whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/verdict.h"

namespace release {

struct FolderFile {
    std::string file;  // its name in the folder
    Bytes bytes;       // empty when it was not read
    bool read = false; // `bytes` holds the file
};

struct Folder {
    std::optional<FolderFile> manifest;
    std::optional<FolderFile> signature;
    std::vector<FolderFile> units;  // in station order
    // Files of a release's names that could not be read or are too large,
    // and names that differ only in case, with the reason ("RAX.HEX: is a
    // folder"); such a file is in none of the above.
    struct Unreadable {
        std::string file;
        std::string reason;  // the whole message, naming the file
        bool release_file;   // the manifest or the signature, not a unit file
    };
    std::vector<Unreadable> unreadable;
};

// Reads `dir`: the manifest and the signature, and the unit files too when
// `read_units` (else only their names, for a caller that has read them).
// False with the reason when the folder cannot be listed; a file that
// cannot be read is named in `unreadable`.
bool read_folder(const std::filesystem::path& dir, Folder* folder, std::string* error,
                 bool read_units = true);

// The verdict's input for a folder: the unit files it read, and those it
// only named as present but not read.
Input folder_input(const Folder& folder);

}  // namespace release
