// tervak-cli release make / release verify: writes a folder's manifest
// from the unit files in it, and gives the verdict on a release folder.
#pragma once

#include <string>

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

}  // namespace cli
