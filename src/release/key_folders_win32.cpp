// Where Windows keeps the trusted keys: %ProgramData%\Tervak\keys for the
// whole computer (the site's keys), then %APPDATA%\Tervak\keys in the
// user's profile (the per-user installer puts the maker's key there). The
// folders are asked of the system, not of the environment.
#include "release/keyring.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

namespace release {

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr)
        out = std::filesystem::path(path) / L"Tervak" / L"keys";
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::vector<std::filesystem::path> key_folders()
{
    if (const wchar_t* list = _wgetenv(L"TERVAK_KEY_DIRS")) {
        const std::u8string text = std::filesystem::path(list).u8string();
        return split_folders(std::string(text.begin(), text.end()), ';');
    }
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& folder :
         {known_folder(FOLDERID_ProgramData), known_folder(FOLDERID_RoamingAppData)})
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

}  // namespace release
