// A GoogleTest name for a table case that is best named by its own text
// (command-line words, say): letters and digits as they are, a blank '_',
// the signs by name ("-unregister x" -> "Dashunregister_x"), "" -> "Empty".
// Different texts give different names; gtest refuses a table whose names
// clash, so a clash could not pass unseen.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace tvtest {

inline std::string case_name(std::string_view text)
{
    if (text.empty())
        return "Empty";
    std::string name;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case ' ': name += '_'; break;
        case '-': name += "Dash"; break;
        case '/': name += "Slash"; break;
        case '+': name += "Plus"; break;
        case '=': name += "Equals"; break;
        case ',': name += "Comma"; break;
        case ':': name += "Colon"; break;
        case '.': name += "Dot"; break;
        default:
            if (std::isalnum(byte) && byte < 0x80) {
                name += ch;
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "X%02X", byte);
                name += code;
            }
        }
    }
    return name;
}

}  // namespace tvtest
