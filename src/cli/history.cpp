/*
 * Prints the latest runs from this PC's history file, as text or as one JSON object. run_history
 * reads the file, drops the runs the filters reject, and only then cuts the rest down to the
 * number asked for. Notes and errors go to standard error, so standard output stays parseable with
 * --json. The text form of a run is also open to other callers through print_history_run, which
 * lets runs from elsewhere look the same.
 */
#include "cli/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "record/history.h"

namespace cli {

namespace {

// A field of a line written by some version of the program: shown when it
// is what it should be, else as "?".
std::string field(const nlohmann::ordered_json& object, const char* key)
{
    // Missing keys, null, arrays and objects all end as "?", so a caller can print or compare the
    // result without checking it.
    auto it = object.find(key);
    if (it == object.end())
        return "?";
    if (it->is_string())
        return it->get<std::string>();
    // Must come before the is_number test below, which is true for floats too and would print all
    // their digits. 12.34 becomes "12.3"; snprintf cuts a number too long for the buffer.
    if (it->is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", it->get<double>());
        return text;
    }
    if (it->is_number() || it->is_boolean())
        return it->dump();
    return "?";
}

void print_run(const nlohmann::ordered_json& run)
{
    // The device is added only when it tells more than the port: COM1 on /dev/ttyS0 prints "COM1
    // (/dev/ttyS0)", while a port given as a device path prints once.
    std::string where = field(run, "port");
    const std::string device = field(run, "device");
    if (device != where && device != "?")
        where += " (" + device + ")";
    // Read directly and not through field(), so that a run without a serial number shows nothing
    // in place of "?".
    const auto machine = run.find("machine");
    const std::string serial =
        machine != run.end() && machine->is_string() ? "  machine " + machine->get<std::string>() : "";
    const auto simulated = run.find("simulated");
    const bool on_simulator = simulated != run.end() && simulated->is_boolean() && simulated->get<bool>();
    std::printf("%s  %s  %s  %s  %s%s%s\n", field(run, "time").c_str(), field(run, "outcome").c_str(),
                where.c_str(), field(run, "host").c_str(), field(run, "program").c_str(), serial.c_str(),
                on_simulator ? "  (simulated machine)" : "");
    const auto cause = run.find("cause");
    if (cause != run.end() && cause->is_string())
        std::printf("  %s\n", cause->get<std::string>().c_str());
    // The release the run was checked against, in a few words.
    auto release = run.find("release");
    if (release != run.end() && release->is_object()) {
        // Version 4.12 with the verdict "signed" gives "release 4.12 signed by NAME"; "refused"
        // gives "release 4.12 refused: " and the cause; "none" gives just "no release".
        const std::string verdict = field(*release, "verdict");
        auto version = release->find("version");
        std::string text = verdict == "none" ? std::string("no release")
                                             : std::string("release") +
                                                   (version != release->end() && version->is_string()
                                                        ? " " + version->get<std::string>()
                                                        : std::string()) +
                                                   " " + verdict;
        if (verdict == "signed")
            text += " by " + field(*release, "signed_by");
        else if (verdict == "refused")
            text += ": " + field(*release, "cause");
        if (const auto allowed = run.find("allowed_older"); allowed != run.end() && allowed->is_boolean() &&
                                                             allowed->get<bool>())
            text += ", older than the machine's: let in on purpose";
        std::printf("  %s\n", text.c_str());
    }
    auto eeprom = run.find("eeprom");
    if (eeprom != run.end() && eeprom->is_object())
        std::printf("  %-6s %s\n", "EEPROM", field(*eeprom, "result").c_str());
    // The units stay last because a run without them returns here; anything printed after the loop
    // would be lost for such a run.
    auto units = run.find("units");
    if (units == run.end() || !units->is_array())
        return;
    for (const nlohmann::ordered_json& unit : *units) {
        if (!unit.is_object())
            continue;
        std::printf("  %-6s %-11s %8s bytes %8s s  sha256 %s  %s\n", field(unit, "unit").c_str(),
                    field(unit, "result").c_str(), field(unit, "bytes").c_str(),
                    field(unit, "seconds").c_str(), field(unit, "sha256").c_str(),
                    field(unit, "file").c_str());
        const auto why = unit.find("cause");
        if (why != unit.end() && why->is_string())
            std::printf("         %s\n", why->get<std::string>().c_str());
    }
}

// Whether a line of the local history passes --machine (its simulated
// runs only with --simulated) and --since.
bool wanted(const nlohmann::ordered_json& run, const HistoryArgs& args)
{
    // A run without a serial number reads as "?" here and so does not match the machine asked for.
    if (!args.machine.empty() && field(run, "machine") != args.machine)
        return false;
    const auto simulated = run.find("simulated");
    // Simulated runs are held back only when a machine is named; a listing without --machine
    // includes them.
    if (!args.machine.empty() && !args.simulated && simulated != run.end() && simulated->is_boolean() &&
        simulated->get<bool>())
        return false;
    // The times are all "YYYY-MM-DDTHH:MM:SSZ": as texts they sort by time.
    return args.since.empty() || field(run, "time") >= args.since;
}

}  // namespace

void print_history_run(const nlohmann::ordered_json& run)
{
    print_run(run);
}

int run_history(const HistoryArgs& args)
{
    const std::string path = record::history_path();
    std::vector<record::HistoryEntry> entries;
    std::vector<int> damaged;
    struct stat st{};
    // A history file that does not exist yet is no error: the list stays empty and the command
    // ends with 0.
    const bool present = !path.empty() && stat(path.c_str(), &st) == 0;
    if (present) {
        std::string error;
        if (!record::history_read(path, &entries, &damaged, &error)) {
            std::fprintf(stderr, "tervak-cli: cannot read the history: %s\n", error.c_str());
            if (args.json) {
                // Every exit of a --json command line prints one object.
                nlohmann::ordered_json j;
                j["version"] = TERVAK_VERSION;
                j["path"] = path;
                j["runs"] = nlohmann::ordered_json::array();
                j["damaged_lines"] = nlohmann::ordered_json::array();
                j["error"] = error;
                // With replace, bytes that are not valid UTF-8 are written as a replacement
                // character; by default dump would throw on them.
                std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            }
            return 1;
        }
    }
    for (int line : damaged)
        std::fprintf(stderr, "tervak-cli: %s line %d is damaged and was skipped\n", path.c_str(), line);
    // Filtering comes before the count, so -n 10 with --machine means ten runs of that machine,
    // not those among the last ten. The order of the runs is kept.
    if (!args.machine.empty() || !args.since.empty())
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const record::HistoryEntry& e) { return !wanted(e.run, args); }),
                      entries.end());
    const size_t count = static_cast<size_t>(args.count);
    // 25 runs and a count of 10 start at index 15; 4 runs start at 0. The comparison keeps the
    // unsigned subtraction from wrapping below zero.
    const size_t first = entries.size() > count ? entries.size() - count : 0;

    if (args.json) {
        nlohmann::ordered_json j;
        j["version"] = TERVAK_VERSION;
        j["path"] = path;
        j["runs"] = nlohmann::ordered_json::array();
        for (size_t i = first; i < entries.size(); ++i)
            j["runs"].push_back(entries[i].run);
        j["damaged_lines"] = damaged;
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    // Reached for text only: with --json an empty history is an object with an empty "runs" array.
    if (entries.empty()) {
        if (!args.machine.empty() || !args.since.empty())
            std::printf("No runs that match in %s\n", path.c_str());
        else
            std::printf("No runs recorded yet in %s\n", path.c_str());
        return 0;
    }
    for (size_t i = first; i < entries.size(); ++i)
        print_run(entries[i].run);
    return 0;
}

}  // namespace cli
