// Usage errors of tervak-cli: one line naming what is wrong, then where its
// help is; with --json, one JSON object on standard output as well, so that
// a script never reads an empty output.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// The command a command line is for ("download", ...), "" when none is
// named: the first word that is a command, before any "--".
std::string Usage_command(const std::vector<std::string>& words);
// Whether the words ask for --json (before any "--").
bool Usage_json(const std::vector<std::string>& words);

// "see 'tervak-cli download --help'", or 'tervak-cli --help' without a command.
std::string Usage_hint(const std::string& command);

// The JSON object of a usage error: {"version", "command", "outcome":
// "usage", "message", "help"}.
nlohmann::ordered_json Usage_object(const std::string& command, const std::string& message);

// Writes the usage error (and its JSON object when `json`); returns the
// exit status of wrong usage, 64.
int Usage_fail(const std::string& command, const std::string& message, bool json);

}  // namespace cli
