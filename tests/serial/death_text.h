// The message of a fatal assertion as a regular expression for death tests.
#pragma once

#include <string>

inline std::string fatal_message(const std::string& text, const std::string& module)
{
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return "Assertion failed: " + escaped + ", module " + module + ", line [0-9]+";
}
