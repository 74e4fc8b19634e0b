/*
 * Scans the raw words for a command and for --json, and reports a usage error from what it finds.
 * Usage_fail puts the message and the hint on standard error and, when asked, prints the object of
 * Usage_object; hint and object treat "help" like no command.
 */
#include "cli/usage.h"

#include <cstdio>

#include "base/version.h"

namespace cli {

namespace {

constexpr const char* COMMANDS[] = {"download", "check", "ports", "history", "release", "help"};

}  // namespace

std::string Usage_command(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "--")
            break;
        for (const char* command : COMMANDS)
            if (word == command)
                return word;
    }
    return {};
}

bool Usage_json(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "--")
            break;
        // rfind at position 0 can match only at the start, so this is a prefix test: "--json=x"
        // counts, "--jsonx" does not.
        if (word == "--json" || word.rfind("--json=", 0) == 0)
            return true;
    }
    return false;
}

std::string Usage_hint(const std::string& command)
{
    const bool alone = command.empty() || command == "help";
    return "see 'tervak-cli " + (alone ? std::string() : command + " ") + "--help'";
}

nlohmann::ordered_json Usage_object(const std::string& command, const std::string& message)
{
    nlohmann::ordered_json j;
    j["version"] = TERVAK_VERSION;
    // The key is there even without a command, as null rather than an empty string.
    j["command"] = command.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command);
    j["outcome"] = "usage";
    j["message"] = message;
    const bool alone = command.empty() || command == "help";
    j["help"] = "tervak-cli " + (alone ? std::string() : command + " ") + "--help";
    return j;
}

int Usage_fail(const std::string& command, const std::string& message, bool json)
{
    std::fprintf(stderr, "tervak-cli: %s\n%s\n", message.c_str(), Usage_hint(command).c_str());
    if (json) {
        std::printf("%s\n", Usage_object(command, message).dump(2).c_str());
        std::fflush(stdout);
    }
    return 64;
}

}  // namespace cli
