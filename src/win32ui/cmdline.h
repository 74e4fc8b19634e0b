// The program's command line on Windows: an argument that begins with "-",
// or with "/" and holds no other "/" and names nothing that exists, is an
// option, taken without its switch character; others are names.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name, as UTF-8.
std::vector<std::string> CommandArguments();
// Whether `argument` is an option; its text without the switch in `option`.
bool IsOption(const std::string& argument, std::string* option);
// An option asking to unregister: the beginning of "unregister" over the
// option's own length, in any case ("u", "Unreg", "UNREGISTER").
bool IsUnregisterOption(const std::string& option);
bool WantsUnregister(const std::vector<std::string>& arguments);
// The first name among the arguments (the firmware folder), or "".
std::string FolderArgument(const std::vector<std::string>& arguments);
