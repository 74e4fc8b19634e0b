/*
 * Splits the Windows command line into UTF-8 arguments and sorts them into options and names.
 * IsOption makes that decision for both searches: WantsUnregister tests the options,
 * FolderArgument returns the first argument that is none. Nothing is kept between calls.
 */
#include "win32ui/cmdline.h"

#include <windows.h>
#include <shellapi.h>

#include <cctype>

#include "base/utf.h"

std::vector<std::string> CommandArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Narrow(words[i]));
    // The array and its strings are one block, so a single LocalFree releases both.
    LocalFree(words);
    return arguments;
}

bool IsOption(const std::string& argument, std::string* option)
{
    if (argument.empty())
        return false;
    bool is_option = argument[0] == '-';
    if (argument[0] == '/') {
        // The search starts at 1 to skip the switch itself: "/a/b" is a path, while "/u" is an
        // option unless something by that name exists.
        const bool path = argument.find('/', 1) != std::string::npos ||
                          GetFileAttributesW(Widen(argument).c_str()) != INVALID_FILE_ATTRIBUTES;
        is_option = !path;
    }
    if (is_option && option)
        *option = argument.substr(1);
    return is_option;
}

bool IsUnregisterOption(const std::string& option)
{
    static const std::string kWord = "unregister";
    // A bare switch character names no option.
    if (option.empty() || option.size() > kWord.size())
        return false;
    for (size_t i = 0; i < option.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(option[i])) != kWord[i])
            return false;
    }
    return true;
}

bool WantsUnregister(const std::vector<std::string>& arguments)
{
    std::string option;
    for (const std::string& argument : arguments) {
        if (IsOption(argument, &option) && IsUnregisterOption(option))
            return true;
    }
    return false;
}

std::string FolderArgument(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (!IsOption(argument, nullptr))
            return argument;
    }
    return {};
}
