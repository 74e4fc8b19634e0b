// Where Windows keeps the trusted keys: %ProgramData%\Tervak\keys for the
// whole computer (the site's keys, the all-users installer's), then, while
// the policy is off, %APPDATA%\Tervak\keys in the user's profile (the
// per-user installer's). Revoked keys are in %ProgramData%\Tervak\revoked.
// The folders are asked of the system, not of the environment.
#include "release/keyring.h"

#include <windows.h>
#include <shlobj.h>

#include "base/site_root.h"

namespace release {

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr)
        out = std::filesystem::path(path) / L"Tervak";
    CoTaskMemFree(path);
    return out;
}

// %ProgramData%\Tervak, or in the test build the test's site root's
// ProgramData\Tervak.
std::filesystem::path site_folder()
{
    if (const char* root = Site_testroot())
        return std::filesystem::path(std::u8string(root, root + std::char_traits<char>::length(root))) /
               L"ProgramData" / L"Tervak";
    return known_folder(FOLDERID_ProgramData);
}

}  // namespace

std::vector<KeyFolder> key_folders(bool require_signed)
{
    std::vector<KeyFolder> folders;
    const std::filesystem::path site = site_folder();
    if (!site.empty())
        folders.push_back({site / L"keys", KeySource::Site});
    const std::filesystem::path own = require_signed ? std::filesystem::path() : known_folder(FOLDERID_RoamingAppData);
    if (!own.empty())
        folders.push_back({own / L"keys", KeySource::Own});
    return folders;
}

std::vector<std::filesystem::path> revoked_folders()
{
    const std::filesystem::path site = site_folder();
    if (site.empty())
        return {};
    return {site / L"revoked"};
}

}  // namespace release
