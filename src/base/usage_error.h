// The one-line message for a command line that CLI11 refused, in the
// programs' own wording where CLI11's reads oddly to an operator.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace usage {

inline std::string message(const CLI::ParseError& error)
{
    std::string text = error.what();
    // "--port: 1 required PORT missing": the option was last, without its value.
    const auto colon = text.find(": ");
    if (text.rfind("--", 0) == 0 && colon != std::string::npos &&
        text.find(" required ", colon) != std::string::npos && text.size() > 8 &&
        text.compare(text.size() - 8, 8, " missing") == 0)
        return text.substr(0, colon) + " needs a value";
    // "json was given a disallowed flag override": a value given to a flag.
    const std::string OVERRIDE = " was given a disallowed flag override";
    const auto at = text.find(OVERRIDE);
    if (at != std::string::npos && at + OVERRIDE.size() == text.size())
        return "--" + text.substr(0, at) + " takes no value";
    // "The following argument was not expected: --speed" (one or more words).
    if (text.rfind("The following argument", 0) == 0 && colon != std::string::npos) {
        const std::string extras = text.substr(colon + 2);
        const std::string first = extras.substr(0, extras.find(' '));
        return (first.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + first + "'";
    }
    return text;
}

// CLI11 reads a lone "++" as the end of a subcommand's words and silently
// drops what follows it. Neither program has such a word, so before "--" it
// is refused like any other stray argument; after "--" it is a plain name.
inline bool stray_terminator(const std::vector<std::string>& words, std::string* error)
{
    for (const std::string& word : words) {
        if (word == "--")
            return false;
        if (word == "++") {
            *error = "unexpected argument '++'";
            return true;
        }
    }
    return false;
}

// CLI11 takes the words of a command line last first.
inline std::vector<std::string> reversed(std::vector<std::string> words)
{
    return {words.rbegin(), words.rend()};
}

}  // namespace usage
