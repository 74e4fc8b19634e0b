/*
 * Turns the words of the command line into checked simulator options. parse_arguments() has CLI11
 * split them into options and raw text, then walks the values in the order typed and hands each to
 * take(), which picks a parser, stores the result and words the error. The first bad value ends
 * the work with the earlier ones already stored, so the options count only when the result is
 * true.
 */
#include "sim/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/usage_error.h"
#include "base/version.h"

namespace sim {

// Written by hand, not built from VALUE_OPTIONS: a new option needs its text here, an entry in
// that table and a branch in take().
const char* const USAGE =
    "usage: tervak-sim [--out DIR] [--link PATH] [--wire-time] [--silent SECONDS]\n"
    "                  [--nak N,..] [--drop N,..] [--corrupt N,..] [--short N,..] [--long N,..]\n"
    "                  [--fatal STATION:AFTER] [--absent STATION] [--not-ready STATION:SECONDS]\n"
    "                  [--silent-station STATION] [--erase-time S] [--program-time S]\n"
    "                  [--help] [--version]\n"
    "\n"
    "Simulates the machine's units RAX, SEV, TOL, VIK and ZUN as stations 0 to 4 on a\n"
    "pseudo-terminal and prints its device path on the first line. On SIGTERM or Ctrl-C\n"
    "it writes each unit's received image into DIR (<UNIT>.bin, .base, .start) and exits.\n"
    "\n"
    "  --out DIR                 where the received images are written\n"
    "  --link PATH               also make PATH a symbolic link to the device\n"
    "  --wire-time               pace reading and answers as a 38400-baud 8E1 line\n"
    "  --silent SECONDS          answer nothing for this long (machine switched on late)\n"
    "  --nak, --drop, --corrupt, --short, --long N,..\n"
    "                            spoil the answers of these exchanges (counted from 1)\n"
    "  --fatal STATION:AFTER     the station reports 4 after AFTER data frames\n"
    "  --absent STATION          the station answers with status 5 (not connected)\n"
    "  --not-ready STATION:SECONDS  not ready this long after its first data frame\n"
    "  --silent-station STATION  the station never answers\n"
    "  --erase-time S            EEPROM erase duration (default 0.3)\n"
    "  --program-time S          programming duration after the end frame (default 0.3)\n"
    "  --version                 print \"tervak-sim\" and the version, and exit\n";

namespace {

bool parse_count(const std::string& text, unsigned long long* value)
{
    // strtoull() itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // count.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 10);
    // Overflow shows only in errno, hence the reset above. Trailing characters show in the stop
    // position: "12x" stops at the x and fails.
    return errno == 0 && *end == '\0';
}

bool parse_seconds(const std::string& text, double* value)
{
    // Without this check an empty text would pass as 0, since strtod() would stop at once on the
    // terminating zero.
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod() also accepts "inf" and "nan", which isfinite() turns away. The value is already
    // written when this test fails.
    return *end == '\0' && std::isfinite(*value) && *value >= 0 && *value <= 1e6;
}

bool parse_station(const std::string& text, int* station)
{
    unsigned long long value = 0;
    // Compared before narrowing to int, so that a huge number cannot wrap into a valid station.
    if (!parse_count(text, &value) || value >= SIM_STATIONS)
        return false;
    *station = static_cast<int>(value);
    return true;
}

// "a:b" split at the first colon.
bool split_pair(const std::string& text, std::string* left, std::string* right)
{
    // "1:2:3" gives "1" and "2:3", which the number parsers then refuse, as they do an empty half.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    *left = text.substr(0, colon);
    *right = text.substr(colon + 1);
    return true;
}

// Gives each listed exchange the fault: "3,5" reads 3 at offset 0, then 5 at offset 2. A trailing
// comma leaves an empty last number, which parse_count() refuses.
bool parse_exchanges(const std::string& text, Fault fault, Options* options)
{
    size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        unsigned long long number = 0;
        if (!parse_count(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                         &number) ||
            number == 0)
            return false;
        // Naming an exchange again, even under another option, replaces its earlier fault.
        options->faults[number] = fault;
        if (comma == std::string::npos)
            return true;
        from = comma + 1;
    }
}

// The options that take a value, in the order of the usage text.
const char* const VALUE_OPTIONS[][2] = {
    {"--out", "DIR"},       {"--link", "PATH"},       {"--silent", "SECONDS"},
    {"--nak", "N,.."},      {"--drop", "N,.."},       {"--corrupt", "N,.."},
    {"--short", "N,.."},    {"--long", "N,.."},       {"--fatal", "STATION:AFTER"},
    {"--absent", "STATION"}, {"--not-ready", "STATION:SECONDS"},
    {"--silent-station", "STATION"}, {"--erase-time", "S"}, {"--program-time", "S"}};

// One option with its value, checked and stored into the options.
bool take(const std::string& option, const std::string& value, Options& options, std::string* error)
{
    auto bad = [&](const char* expected) {
        *error = option + " needs " + expected + ", not '" + value + "'";
        return false;
    };
    std::string left, right;
    int station = 0;
    double seconds = 0;
    if (option == "--out") {
        if (value.empty())
            return bad("a directory");
        options.out_dir = value;
    } else if (option == "--link") {
        if (value.empty())
            return bad("a path");
        options.link_path = value;
    } else if (option == "--silent") {
        if (!parse_seconds(value, &options.silent_seconds))
            return bad("a number of seconds");
    } else if (option == "--erase-time") {
        if (!parse_seconds(value, &options.erase_seconds))
            return bad("a number of seconds");
    } else if (option == "--program-time") {
        if (!parse_seconds(value, &options.program_seconds))
            return bad("a number of seconds");
    } else if (option == "--absent") {
        if (!parse_station(value, &station))
            return bad("a station 0 to 4");
        // Stations from repeated options add up, whereas a repeated --out replaces the earlier
        // directory.
        options.absent.insert(station);
    } else if (option == "--silent-station") {
        if (!parse_station(value, &station))
            return bad("a station 0 to 4");
        options.silent_stations.insert(station);
    } else if (option == "--fatal") {
        unsigned long long after = 0;
        // The upper limit keeps the count within int for the cast below; "2:10" stores 10 for
        // station 2.
        if (!split_pair(value, &left, &right) || !parse_station(left, &station) ||
            !parse_count(right, &after) || after > 1000000)
            return bad("STATION:AFTER (station 0 to 4, a count of data frames)");
        options.fatal_after[station] = static_cast<int>(after);
    } else if (option == "--not-ready") {
        if (!split_pair(value, &left, &right) || !parse_station(left, &station) ||
            !parse_seconds(right, &seconds))
            return bad("STATION:SECONDS (station 0 to 4, seconds)");
        options.not_ready[station] = seconds;
    } else {
        // --long is what remains after the four tests, so an option added to VALUE_OPTIONS without
        // its own branch above would be taken as --long.
        const Fault fault = option == "--nak"     ? Fault::Nak
                            : option == "--drop"  ? Fault::Drop
                            : option == "--corrupt" ? Fault::Corrupt
                            : option == "--short" ? Fault::Short
                                                  : Fault::Long;
        if (!parse_exchanges(value, fault, &options))
            return bad("exchange numbers from 1, separated by commas");
    }
    return true;
}

}  // namespace

std::string version_text()
{
    return std::string("tervak-sim ") + TERVAK_VERSION;
}

bool parse_arguments(const std::vector<std::string>& args, Arguments* out, std::string* error)
{
    // CLI11 parses the words; each value is then checked and stored in the
    // order given, so a later option wins over an earlier one.
    CLI::App app{"", "tervak-sim"};
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", version_text());
    // Keeps the flag a bare switch: --wire-time=false is an error.
    app.add_flag("--wire-time", out->options.wire_time)->disable_flag_override();
    // Each occurrence takes exactly one word, and TakeAll keeps the values of repeated options,
    // which CLI11 would otherwise reject.
    for (const auto& [name, type] : VALUE_OPTIONS)
        app.add_option(name)->type_name(type)->expected(1)->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The help and version exceptions derive from ParseError, so they must be caught before it.
    // Both return before any value reaches take().
    try {
        // CLI11 consumes this vector from the back, so it expects the last word first.
        app.parse(usage::reversed(args));
    } catch (const CLI::CallForHelp&) {
        out->help = true;
        return true;
    } catch (const CLI::CallForVersion&) {
        out->version = true;
        return true;
    } catch (const CLI::ParseError& e) {
        *error = usage::message(e);
        return false;
    }
    // parse_order() lists an option once per value, so this counts how many of its values are
    // used. In "--nak 3 --silent 1 --nak 5" the second --nak entry gets index 1, the 5.
    std::map<const CLI::Option*, size_t> taken;
    for (const CLI::Option* option : app.parse_order()) {
        if (option->get_expected_min() == 0)
            continue;  // a flag
        const std::vector<std::string>& values = option->results();
        const size_t index = taken[option]++;
        if (index < values.size() && !take(option->get_name(), values[index], out->options, error))
            return false;
    }
    return true;
}

}  // namespace sim
