// The message of a fatal assertion as a regular expression for death tests.
#pragma once

#include <string>

// GoogleTest's own simple expressions on Windows have no brackets.
#ifdef _WIN32
inline const std::string LINE_NUMBER = "\\d+";
#else
inline const std::string LINE_NUMBER = "[0-9]+";
#endif

inline std::string fatal_message(const std::string& text, const std::string& module)
{
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return "Assertion failed: " + escaped + ", module " + module + ", line " + LINE_NUMBER;
}
