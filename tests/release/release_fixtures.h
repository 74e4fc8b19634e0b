// The signed folders of the release tests, made once per test program by
// make_fixtures.sh (openssl, sha256sum) in a private directory.
#pragma once

#include <cstdlib>
#include <string>

#include "cli_process.h"

namespace releasetest {

class Fixtures {
public:
    Fixtures()
    {
        const std::string command = std::string("bash '") + TERVAK_SOURCE_DIR +
                                    "/tests/release/make_fixtures.sh' '" + dir_.path() + "/out' >'" +
                                    dir_.path() + "/make.log' 2>&1";
        made_ = !dir_.path().empty() && std::system(command.c_str()) == 0;
    }
    bool made() const { return made_; }
    // OUT/cases/NAME
    std::string folder(const std::string& name) const { return dir_.path() + "/out/cases/" + name; }
    std::string root() const { return dir_.path() + "/out"; }
    // The folder that trusts "Velmora Service" alone.
    std::string trusted_keys() const { return root() + "/keys/trusted"; }
    std::string log() const { return dir_.path() + "/make.log"; }

private:
    clitest::TempDir dir_;
    bool made_ = false;
};

// One set for the whole test program.
inline const Fixtures& fixtures()
{
    static const Fixtures made;
    return made;
}

}  // namespace releasetest
