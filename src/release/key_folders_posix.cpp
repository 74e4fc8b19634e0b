// Where Linux keeps the trusted keys: the site's folder under /etc, the
// package's under /usr/share, then the user's under the XDG configuration
// folder.
#include "release/keyring.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace release {

std::vector<std::filesystem::path> key_folders()
{
    if (const char* list = std::getenv("TERVAK_KEY_DIRS"))
        return split_folders(list, ':');
    std::vector<std::filesystem::path> folders = {"/etc/tervak/keys", "/usr/share/tervak/keys"};
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home != nullptr && home[0] != '\0')
            base = std::string(home) + "/.config";
    }
    if (!base.empty())
        folders.emplace_back(base + "/tervak/keys");
    return folders;
}

}  // namespace release
