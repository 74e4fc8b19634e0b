// The firmware folder.
#include "dialog/folder.h"

#include <cstdio>
#include <system_error>

#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// Keeps the firmware folder as the process's working directory, so that plain file names are
// looked up there. EnterFolder makes the change, UseFolder also stores it, and EnterStartFolder
// tries the argument first and the stored folder after it. File system errors come back as false,
// an empty text or a reason, not as exceptions.
constexpr const char* kFolderValue = "Folder";

void Tell(const std::string& text)
{
    std::fprintf(stderr, "tervak: %s\n", text.c_str());
}

// Without "." and ".." steps and without a separator at the end (but the root's).
fs::path Clean(const fs::path& path)
{
    // A trailing separator leaves an empty file name: "/fw/rax/" becomes "/fw/rax", while "/"
    // stays whole.
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean != clean.root_path())
        clean = clean.parent_path();
    return clean;
}

}  // namespace

fs::path PathOfText(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string TextOfPath(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string FolderOfArgument(const std::string& argument)
{
    std::error_code error;
    if (argument.empty())
        return {};
    const fs::path path = PathOfText(argument);
    if (!fs::exists(path, error))
        return {};
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return {};
    // For a file the absolute path is cleaned before its last part is dropped: "RAX.HEX" given in
    // /fw becomes /fw/RAX.HEX and then /fw.
    return TextOfPath(Clean(fs::is_directory(path, error) ? absolute : Clean(absolute).parent_path()));
}

bool EnterFolder(const std::string& folder, std::string* reason)
{
    std::error_code error;
    if (!folder.empty()) {
        fs::current_path(PathOfText(folder), error);
        if (!error)
            return true;
    }
    if (reason)
        *reason = folder.empty() ? "no folder" : error.message();
    return false;
}

bool UseFolder(const std::string& folder, std::string* reason)
{
    if (!EnterFolder(folder, reason))
        return false;
    // Stored only after it was entered, so a folder that fails never replaces the remembered one.
    Settings_writepath(kFolderValue, folder);
    return true;
}

std::string CurrentFolder()
{
    std::error_code error;
    const fs::path current = fs::current_path(error);
    return error ? std::string() : TextOfPath(fs::path(current).make_preferred());
}

void EnterStartFolder(const std::optional<std::string>& argument)
{
    std::string reason;
    if (argument) {
        const std::string folder = FolderOfArgument(*argument);
        // An argument that cannot be used is told and then passed over; the remembered folder gets
        // its turn below.
        if (folder.empty())
            Tell(*argument + ": no such file or folder");
        else if (UseFolder(folder, &reason))
            return;
        else
            Tell(folder + ": " + reason);
    }
    const std::string remembered = Settings_readpath(kFolderValue);
    if (remembered.empty())
        return;
    if (!EnterFolder(remembered, &reason))
        Tell("the remembered folder " + remembered + " cannot be used (" + reason + "); using " +
             CurrentFolder());
}
