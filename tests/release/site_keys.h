// A site of the test's own: a folder owned by root that the test build's
// programs take as the root of the administrator's files
// (TERVAK_TEST_SITE_ROOT), with key files installed the way an
// administrator installs them (root's, mode 0644, folders 0755). The
// release tests run as root; without root there is no such site to make.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"
#include "release_fixtures.h"

namespace releasetest {

class SiteKeys {
public:
    SiteKeys() { chmod(dir_.path().c_str(), 0755); }
    static bool as_root() { return geteuid() == 0; }
    const std::string& root() const { return dir_.path(); }
    // The site's folders, as the programs see them.
    std::string keys() const { return root() + "/etc/tervak/keys"; }
    std::string package_keys() const { return root() + "/usr/share/tervak/keys"; }
    std::string revoked() const { return root() + "/etc/tervak/revoked"; }
    // Makes `folder` and the folders above it under the root, each 0755.
    std::string folder(const std::string& folder) const
    {
        std::filesystem::path path = root();
        for (const auto& part : std::filesystem::path(folder).relative_path()) {
            path /= part;
            mkdir(path.c_str(), 0755);
            chmod(path.c_str(), 0755);
        }
        return path.string();
    }
    // Copies `file` into the site folder `folder` as `name`, mode 0644.
    std::string install(const std::string& folder, const std::string& file, const std::string& name) const
    {
        const std::string target = this->folder(folder) + "/" + name;
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
        chmod(target.c_str(), 0644);
        return target;
    }
    // For a program started by the test.
    std::string env() const { return "TERVAK_TEST_SITE_ROOT=" + root(); }
    // For this process (the dialog's tests, the run in-process).
    void use() const { setenv("TERVAK_TEST_SITE_ROOT", root().c_str(), 1); }
    static void leave() { unsetenv("TERVAK_TEST_SITE_ROOT"); }

private:
    clitest::TempDir dir_;
};

// The site that trusts the maker's key, installed in /etc/tervak/keys; one
// for the whole test program.
inline const SiteKeys& maker_site()
{
    static const SiteKeys site;
    static const std::string key =
        site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem", "Velmora Service.pem");
    return site;
}

}  // namespace releasetest

// The site's folders must be root's, as an administrator's are.
#define SKIP_UNLESS_ROOT()                                                                          \
    if (!releasetest::SiteKeys::as_root())                                                          \
    GTEST_SKIP() << "the site's key folders must be owned by root: run as root"
