// The firmware folder: where the dialog looks for the unit files and where a
// run writes its diagnostic files. It is the process's working directory;
// using a folder changes into it, and remembers it under "Folder". Paths are
// UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A UTF-8 path as the file system's path, and back.
std::filesystem::path PathOfText(const std::string& text);
std::string TextOfPath(const std::filesystem::path& path);

// The folder a DIR or FILE argument stands for: DIR itself, or the folder
// that holds FILE, as a clean absolute path; "" when nothing exists at
// `argument`.
std::string FolderOfArgument(const std::string& argument);

// Makes `folder` the working directory; false, with the system's reason,
// when it cannot be entered.
bool EnterFolder(const std::string& folder, std::string* reason);
// Enters `folder` and stores it under "Folder".
bool UseFolder(const std::string& folder, std::string* reason);
// The working directory, for showing (with the system's separators).
std::string CurrentFolder();

// Enters the folder the dialog starts in: the command line's DIR or FILE
// (remembered), else the remembered folder while it can be entered, else
// the working directory stays. What could not be used is told on standard
// error; the remembered value is kept for when it exists again.
void EnterStartFolder(const std::optional<std::string>& argument);
