// tervak-cli release make / release verify: writes a folder's manifest
// from the unit files in it, and gives the verdict on a release folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release/keyring.h"
#include "release/verdict.h"

namespace cli {

struct ReleaseArgs {
    bool make = false;          // make; otherwise verify
    std::string dir;
    std::string name;           // make: the release's name, version and machine type
    std::string version;
    std::string machine_type;
    std::string key;            // make: the signing key's public key file, for its fingerprint
    bool json = false;          // verify --json
};

// make: 0 written, 1 not written (a file that cannot be read or downloaded).
// verify: 0 only for a release that is complete, matching and signed by a
// trusted key; 1 otherwise.
int run_release(const ReleaseArgs& args);

// The release verdict on each folder that holds some of `files` (paths as
// given, each with its bytes as read, or null when it could not be read),
// in the order the folders first appear; a unit file among them is judged
// by those bytes, the folder's others by their names alone.
struct FolderRelease {
    std::string folder;  // as the paths give it ("." for none)
    release::Result result;
};
std::vector<FolderRelease> Release_offiles(const std::vector<std::string>& files,
                                           const std::vector<const std::vector<uint8_t>*>& bytes,
                                           const release::SitePolicy& policy,
                                           const release::Keyring& keyring);

}  // namespace cli
