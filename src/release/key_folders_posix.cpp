// Where Linux keeps the trusted keys: the site's folder under /etc, the
// package's under /usr/share, then, while the policy is off, the user's
// under the XDG configuration folder. Revoked keys are the site's alone.
#include "release/keyring.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/site_root.h"

namespace release {

namespace {

std::string user_config_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return home != nullptr && home[0] != '\0' ? std::string(home) + "/.config" : std::string();
}

}  // namespace

std::vector<KeyFolder> key_folders(bool require_signed)
{
    std::vector<KeyFolder> folders = {{Site_path("/etc/tervak/keys"), KeySource::Site},
                                      {Site_path("/usr/share/tervak/keys"), KeySource::Site}};
    const std::string base = require_signed ? std::string() : user_config_folder();
    if (!base.empty())
        folders.push_back({base + "/tervak/keys", KeySource::Own});
    return folders;
}

std::vector<std::filesystem::path> revoked_folders()
{
    return {Site_path("/etc/tervak/revoked")};
}

}  // namespace release
