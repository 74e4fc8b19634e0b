/*
 * Turns the words of a command line into a filled Args, or into a one-line error for the operator.
 * parse_args splits the words at the first "--", lets CLI11 parse the part before it into Args
 * fields and local strings, hands the later words to the chosen command's positionals, and then
 * checks the meaning command by command. The words of download go through finish_download, which
 * relies on CLI11's parse order to pair machines with ports. When parse_args returns false, Args
 * may already be partly filled and must not be used.
 */
#include "cli/args.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/usage_error.h"
#include "base/version.h"
#include "release/manifest.h"
#include "record/history.h"
#include "record/machine.h"
#include "cli/usage.h"
#include "serial/uart.h"
#include "texts/texts.h"

namespace cli {

namespace {

std::string upper(const std::string& text)
{
    std::string out = text;
    // The cast to unsigned char is needed: toupper is undefined for a negative value, which a byte
    // above 0x7F becomes where char is signed.
    for (char& ch : out)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// Leaves its result in out->port and out->device. finish_download copies both into a PortChoice
// after each --port word, so with several ports they end up holding the last one.
bool parse_port(const std::string& text, DownloadArgs* out, std::string* error)
{
    if (parse_port_word(text, &out->port, &out->device))
        return true;
    *error = "unknown port '" + text + "': " + port_word_hint();
    return false;
}

// "--connect-timeout" takes seconds above 0, a fraction allowed.
bool parse_seconds(const std::string& text, double* out, std::string* error)
{
    // strtod stops at the first character it cannot use, so "2.5s" leaves end at the 's' and is
    // refused. An empty text would leave end at the terminator and "inf" parses as a number, hence
    // their separate tests.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > 1e6) {
        *error = "--connect-timeout takes a number of seconds above 0, not '" + text + "'";
        return false;
    }
    *out = value;
    return true;
}

// What CLI11 collected for download, checked and turned into DownloadArgs.
struct DownloadWords {
    // In the order of the command line. finish_download builds out->ports in the same order, and
    // pair_machines counts on that when it uses a position as an index.
    std::vector<std::string> ports;
    std::string worker_fd;
    std::string dir;
    std::string trace;
    std::string connect_timeout;
    std::string direction;
    std::vector<std::string> machines;
    std::vector<std::string> units;
};

// Each --machine belongs to the --port given just before it; with one port
// (or none) it may stand anywhere. Checked as serial numbers, each once.
bool pair_machines(const CLI::App& command, const DownloadWords& words, DownloadArgs* out,
                   std::string* error)
{
    const CLI::Option* port_option = command.get_option("--port");
    const CLI::Option* machine_option = command.get_option("--machine");
    // Holds what machine_serial returned, not the words as typed, so two spellings that it turns
    // into the same serial count as a duplicate. The order is that of the command line.
    std::vector<std::string> serials;
    for (const std::string& given : words.machines) {
        std::string why;
        const std::string serial = record::machine_serial(given, &why);
        if (!why.empty()) {
            *error = "--machine '" + given + "': " + why;
            return false;
        }
        for (const std::string& other : serials)
            if (other == serial) {
                *error = "--machine " + serial + " is given for two ports";
                return false;
            }
        serials.push_back(serial);
    }
    if (serials.empty())
        return true;
    // With at most one port the order of the options does not matter. The serial goes to
    // out->machine and, if a --port was given, to that port's entry as well.
    if (out->ports.size() <= 1) {
        if (serials.size() > 1) {
            *error = "one port takes one --machine";
            return false;
        }
        out->machine = serials[0];
        if (!out->ports.empty())
            out->ports[0].machine = serials[0];
        return true;
    }
    // parse_order lists an option once for each value it took. `port` is the index of the latest
    // --port and `machine` that of the next unused serial. In "--port COM1 --port COM2 --machine
    // B", port has reached 1 when the machine comes, so B goes to COM2 and COM1 stays without a
    // machine. A second --machine before the next --port finds the entry already filled and is
    // refused.
    int port = -1;
    size_t machine = 0;
    for (const CLI::Option* option : command.parse_order()) {
        if (option == port_option) {
            ++port;
        } else if (option == machine_option) {
            if (port < 0) {
                *error = "with several --port, each --machine follows its --port "
                         "(--port COM1 --machine A --port COM2 --machine B)";
                return false;
            }
            PortChoice& choice = out->ports[static_cast<size_t>(port)];
            if (!choice.machine.empty()) {
                *error = "--port " + choice.word + " is given two --machine";
                return false;
            }
            choice.machine = serials[machine++];
        }
    }
    return true;
}

// CLI11 has already written the flags into *out; this adds the values that need checking. The
// ports must be parsed before pair_machines runs, because it writes into out->ports. env_port may
// be null.
bool finish_download(const CLI::App& command, const DownloadWords& words, DownloadArgs* out,
                     std::string* error, const char* env_port)
{
    // An option given an empty value ("--dir=") is refused like one given none.
    for (const char* name : {"--port", "--dir", "--trace", "--connect-timeout", "--direction", "--machine"}) {
        const CLI::Option* option = command.get_option(name);
        // results() holds the values before the take-last policy is applied, so an empty value is
        // refused even when a later one would replace it.
        for (const std::string& value : option->results())
            if (value.empty()) {
                *error = std::string(name) + " needs a value";
                return false;
            }
    }
    if (out->simulate && !simulate_available(error))
        return false;
    if (!words.ports.empty()) {
        for (const std::string& word : words.ports) {
            if (!parse_port(word, out, error))
                return false;
            out->ports.push_back({word, out->port, out->device, {}});
        }
        if (out->ports.size() > 1 && !words.worker_fd.empty()) {
            *error = "a worker serves one port";
            return false;
        }
        if (!pair_machines(command, words, out, error))
            return false;
    } else {
        // The environment is consulted when there is no --port and no --simulate. It fills
        // out->port and out->device but leaves out->ports empty, so a --machine then goes to
        // out->machine alone. parse_port stands last in the condition because it writes to *out.
        if (env_port != nullptr && *env_port != '\0' && !out->simulate && !parse_port(env_port, out, error)) {
            *error = "TERVAK_PORT: " + *error;
            return false;
        }
        if (!pair_machines(command, words, out, error))
            return false;
    }
    if (!words.worker_fd.empty()) {
        char* end = nullptr;
        const long fd = std::strtol(words.worker_fd.c_str(), &end, 10);
        // Descriptors 0 to 2 are the standard streams. A word that does not begin with a number
        // leaves end at its first character and fails the first test.
        if (*end != '\0' || fd < 3 || fd > worker_fd_max()) {
            *error = "--worker-fd takes a descriptor number from 3";
            return false;
        }
        out->worker_fd = fd;
    }
    // The option's count decides, not its text, so that DownloadArgs keeps its own default when
    // the option is absent. The same holds for --direction and --dir below.
    if (command.count("--connect-timeout") > 0 &&
        !parse_seconds(words.connect_timeout, &out->connect_timeout, error))
        return false;
    if (command.count("--direction") > 0) {
        out->direction = Uart_parsedirection(words.direction.c_str());
        if (out->direction < 0) {
            *error = "--direction takes auto, kernel, rts or none, not '" + words.direction + "'";
            return false;
        }
    }
    if (command.count("--dir") > 0)
        out->dir = words.dir;
    out->trace = words.trace;
    std::vector<int> named_alone;
    for (const std::string& word : words.units) {
        // UNIT, or UNIT=PATH for a unit's file by a path of its own.
        const size_t equals = word.find('=');
        // The split is at the first '=', so "RAX=a=b.hex" means the file a=b.hex. Without an '='
        // the position is npos and substr returns the whole word.
        const std::string name = word.substr(0, equals);
        const int station = parse_unit_name(name);
        if (station < 0) {
            *error = "unknown unit '" + name + "': use RAX, SEV, TOL, VIK or ZUN";
            return false;
        }
        out->stations.push_back(station);
        if (equals == std::string::npos) {
            named_alone.push_back(station);
            continue;
        }
        const std::string path = word.substr(equals + 1);
        if (path.empty()) {
            *error = word + " needs a file after '='";
            return false;
        }
        std::error_code ec;
        // Made absolute so that a relative and a full spelling can compare equal: in /work,
        // "RAX=a.hex" and "RAX=/work/a.hex" give one file. It also keeps its meaning if the
        // current directory changes later. If the conversion fails, the path stays as typed.
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        const std::string file = ec ? path : absolute.string();
        // emplace keeps the first file and returns it in `at` when the station is already there.
        // Repeating the same file is accepted; a different one is an error.
        const auto [at, added] = out->unit_paths.emplace(station, file);
        if (!added && at->second != file) {
            *error = std::string(texts::UNITS[station].name) + " is given two files: " + at->second + " and " + file;
            return false;
        }
    }
    // This has to wait until the loop has seen every word, so that "RAX RAX=a.hex" and "RAX=a.hex
    // RAX" are refused alike.
    for (int station : named_alone)
        if (out->unit_paths.count(station) > 0) {
            *error = std::string(texts::UNITS[station].name) + " is named alone and with a file: give one of them";
            return false;
        }
    // Looking at the --port entries is enough, because TERVAK_PORT is not read under --simulate.
    if (out->simulate && std::any_of(out->ports.begin(), out->ports.end(),
                                     [](const PortChoice& p) { return !p.device.empty(); })) {
        *error = "--simulate maps a COM port to the simulated machine; it does not take a device path";
        return false;
    }
    // unique removes equal neighbours only, so the sort must come first. "RAX SEV RAX" leaves two
    // stations, in the order of their station numbers and not as typed.
    std::sort(out->stations.begin(), out->stations.end());
    out->stations.erase(std::unique(out->stations.begin(), out->stations.end()),
                        out->stations.end());
    return true;
}

// release make: the values a manifest can hold, checked as its reader will.
bool finish_release_make(const CLI::App& command, const ReleaseArgs& r, std::string* error)
{
    // Tests whether the option was given, not what it holds; an empty value passes here and is
    // judged by the validity checks that follow.
    for (const char* name : {"--name", "--version"})
        if (command.count(name) == 0) {
            *error = std::string("release make needs ") + name;
            return false;
        }
    // The chain stops at the first check that fails, so `why` holds the reason of that one. The
    // machine type is optional and is checked only when given.
    std::string why;
    if (!release::valid_name(r.name, &why) || !release::valid_version(r.version, &why) ||
        (command.count("--machine-type") > 0 && !release::valid_machine_type(r.machine_type, &why))) {
        *error = why;
        return false;
    }
    // r.key is empty both when --key is absent and when its value is empty; the count tells the
    // two apart.
    if (command.count("--key") > 0 && r.key.empty()) {
        *error = "--key needs a value";
        return false;
    }
    return true;
}

// The words after "--" go to the command's positional words: all of them to
// a list (units, files), or one to a single value (a folder, a command).
bool hand_over(const std::vector<std::string>& after, std::vector<std::string>* takes_all,
               std::string* takes_one, std::string* error)
{
    if (takes_all != nullptr) {
        takes_all->insert(takes_all->end(), after.begin(), after.end());
        return true;
    }
    // A single value takes one word at most, and only if CLI11 left it empty. For "release verify
    // -- a b", a becomes the folder and b is reported; for "release verify d -- a" the folder is
    // already d, so a is reported.
    size_t taken = 0;
    if (takes_one != nullptr && takes_one->empty() && !after.empty()) {
        *takes_one = after[0];
        taken = 1;
    }
    if (taken < after.size()) {
        *error = "unexpected argument '" + after[taken] + "'";
        return false;
    }
    return true;
}

// What is missing when CLI11 finds no command (or no release subcommand)
// in the words before "--".
std::string missing_command(const std::vector<std::string>& words, bool release_given)
{
    if (release_given) {
        // CLI11 has matched the word "release" when release_given is set, so the search finds it.
        // Words beginning with '-' are passed over, so the first plain word after it is the one
        // named in the error.
        const auto release_at = std::find(words.begin(), words.end(), "release");
        for (auto word = release_at + 1; word < words.end(); ++word)
            if (word->rfind('-', 0) != 0)
                return "unknown subcommand '" + *word + "': release make or release verify";
        return "missing subcommand: make or verify";
    }
    // The words end before the first "--", so "tervak-cli -- check" also ends up here with an
    // empty list.
    if (words.empty())
        return "no command given";
    if (words[0].rfind('-', 0) == 0)
        return "unknown option '" + words[0] + "'";
    return "unknown command '" + words[0] + "'";
}

}  // namespace

// Ten characters are taken for a date alone and completed to midnight UTC: 2025-01-31 becomes
// 2025-01-31T00:00:00Z. Whether the result is a real time is left to parse_utc_time, and *utc is
// untouched on failure.
bool parse_since(const std::string& text, std::string* utc)
{
    const std::string full = text.size() == 10 ? text + "T00:00:00Z" : text;
    if (!record::parse_utc_time(full, nullptr))
        return false;
    *utc = full;
    return true;
}

// Maps COM1 to COM8, in either case, to 0 to 7: "com3" gives 2. "COM10" has five characters and
// gives -1, like any other text.
int parse_com_name(const std::string& text)
{
    std::string up = upper(text);
    if (up.size() == 4 && up.rfind("COM", 0) == 0 && up[3] >= '1' && up[3] <= '8')
        return up[3] - '1';
    return -1;
}

// Ignores case and returns the unit's station number, or -1 for an unknown name. finish_download
// also uses that number as an index into texts::UNITS, so a unit's station must equal its place in
// the table.
int parse_unit_name(const std::string& text)
{
    std::string up = upper(text);
    for (const texts::UnitInfo& unit : texts::UNITS)
        if (up == unit.name)
            return unit.station;
    return -1;
}

// argv[0] is taken for the program's name and skipped; an empty argv is accepted. CLI11 keeps
// references to the local strings and to the fields of *args while it parses, so these must be
// declared before their options and outlive app.parse.
bool parse_args(const std::vector<std::string>& argv, Args* args, std::string* error,
                const char* env_port)
{
    *args = Args{};
    // CLI11 parses the words; their meaning (ports, units) is checked below.
    // Its own help text is not used: --help prints help_text().
    CLI::App app{"", "tervak-cli"};
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", version_text());
    app.require_subcommand(1);

    DownloadWords words;
    DownloadArgs& d = args->download;
    CLI::App* download = app.add_subcommand("download");
    // allow_extra_args(false) gives each --port exactly one value. Otherwise a list option would
    // go on taking words, and "--port COM1 RAX" would read the unit RAX as a second port.
    download->add_option("--port", words.ports)->type_name("PORT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    // How a command serving several ports runs each of them: not for people.
    download->add_option("--worker-fd", words.worker_fd)->group("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Without disable_flag_override CLI11 would accept "--erase-eeprom=false". With it the word
    // raises an error, which usage::message turns into "takes no value".
    download->add_flag("--erase-eeprom", d.erase_eeprom)->disable_flag_override();
    download->add_flag("--require-release", d.require_release)->disable_flag_override();
    download->add_flag("--allow-older", d.allow_older)->disable_flag_override();
    // TakeLast lets a repeated option replace the earlier one; by default CLI11 refuses a
    // single-valued option given twice.
    download->add_option("--dir", words.dir)->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    download->add_flag("--simulate", d.simulate)->disable_flag_override();
    download->add_option("--trace", words.trace)->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    download->add_flag("--json", d.json)->disable_flag_override();
    download->add_option("--connect-timeout", words.connect_timeout)->type_name("SECONDS")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    download->add_option("--direction", words.direction)->type_name("MODE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    download->add_option("--machine", words.machines)->type_name("SERIAL")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    download->add_flag("-q,--quiet", d.quiet)->disable_flag_override();
    download->add_flag("-v,--verbose", d.verbose)->disable_flag_override();
    download->add_option("UNIT", words.units);

    CLI::App* check = app.add_subcommand("check");
    check->add_flag("--json", args->check_json)->disable_flag_override();
    check->add_flag("-q,--quiet", args->check_quiet)->disable_flag_override();
    // Not marked as required: the files may all stand after "--", where CLI11 does not see them.
    // The test for an empty list comes after hand_over.
    check->add_option("FILE", args->files);

    bool no_probe = false;
    CLI::App* ports = app.add_subcommand("ports");
    ports->add_flag("--json", args->ports.json)->disable_flag_override();
    ports->add_flag("--no-probe", no_probe)->disable_flag_override();

    std::string history_count;
    CLI::App* history = app.add_subcommand("history");
    history->add_option("-n", history_count)->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    history->add_flag("--json", args->history_json)->disable_flag_override();
    std::string history_machine, history_since;
    history->add_option("--machine", history_machine)->type_name("SERIAL")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    history->add_option("--since", history_since)->type_name("DATE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    history->add_flag("--sync", args->history_sync)->disable_flag_override();
    history->add_flag("--simulated", args->history_simulated)->disable_flag_override();

    // release make DIR --name NAME --version VERSION [--machine-type T] [--key FILE];
    // release verify DIR [--json].
    ReleaseArgs& r = args->release;
    CLI::App* release = app.add_subcommand("release");
    release->require_subcommand(1);
    CLI::App* release_make = release->add_subcommand("make");
    // As with check, a missing folder cannot be left to CLI11, since DIR may come after "--".
    release_make->add_option("DIR", r.dir);
    release_make->add_option("--name", r.name)->type_name("NAME");
    release_make->add_option("--version", r.version)->type_name("VERSION");
    release_make->add_option("--machine-type", r.machine_type)->type_name("TYPE");
    release_make->add_option("--key", r.key)->type_name("FILE");
    CLI::App* release_verify = release->add_subcommand("verify");
    release_verify->add_option("DIR", r.dir);
    release_verify->add_flag("--json", r.json)->disable_flag_override();

    CLI::App* help = app.add_subcommand("help");
    help->add_option("COMMAND", args->help_command);

    const std::vector<std::string> words_given(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    if (usage::stray_terminator(words_given, error))
        return false;
    // The first "--" ends the options: every word after it is a file, a unit
    // or a folder, wherever it stands. CLI11 would only honour it before the
    // first positional word, so the words after it are handed over here.
    const auto terminator = std::find(words_given.begin(), words_given.end(), "--");
    const std::vector<std::string> options(words_given.begin(), terminator);
    // The test keeps the iterator from moving past the end when there is no "--". "check a.hex --
    // -b.hex" gives the options {check, a.hex} and the later words {-b.hex}.
    const std::vector<std::string> after(terminator == words_given.end() ? terminator : terminator + 1,
                                         words_given.end());
    // CLI11 reports help and version by throwing. These types, like RequiredError, derive from
    // ParseError, so their handlers must stand before the general one.
    try {
        app.parse(usage::reversed(options));
    } catch (const CLI::CallForHelp&) {
        // "tervak-cli download --help": that command's help alone.
        args->command = Command::Help;
        args->help_command = Usage_command(words_given);
        // General help is represented by an empty command name, so "help --help" is brought to
        // that form.
        if (args->help_command == "help")
            args->help_command.clear();
        return true;
    } catch (const CLI::CallForVersion&) {
        args->command = Command::Version;
        return true;
    } catch (const CLI::RequiredError&) {
        // The one requirement is a command, and release's subcommand.
        *error = missing_command(options, release->parsed());
        return false;
    } catch (const CLI::ParseError& e) {
        *error = usage::message(e);
        return false;
    }

    // CLI11 has made sure that one command was parsed. For ports and history both pointers stay
    // null, so hand_over refuses whatever follows "--".
    std::vector<std::string>* takes_all = download->parsed() ? &words.units
                                          : check->parsed()  ? &args->files
                                                             : nullptr;
    std::string* takes_one = help->parsed()            ? &args->help_command
                             : release_make->parsed()   ? &r.dir
                             : release_verify->parsed() ? &r.dir
                                                        : nullptr;
    // Must run before the checks below, which test whether the folder, the files and the help
    // command are empty.
    if (!hand_over(after, takes_all, takes_one, error))
        return false;

    if (help->parsed()) {
        args->command = Command::Help;
        if (!help_known(args->help_command)) {
            *error = "no help for '" + args->help_command + "': the commands are download, check, ports, history and release";
            return false;
        }
        if (args->help_command == "help")
            args->help_command.clear();
        return true;
    }
    if (history->parsed()) {
        args->command = Command::History;
        if (!history_count.empty()) {
            char* end = nullptr;
            const long n = std::strtol(history_count.c_str(), &end, 10);
            // strtol returns the limit of long on overflow, which the upper bound refuses too; the
            // bound also makes the cast to int lossless.
            if (*end != '\0' || n < 1 || n > 1000000) {
                *error = "-n takes a number of runs from 1, not '" + history_count + "'";
                return false;
            }
            args->history_count = static_cast<int>(n);
        }
        if (history->count("--machine") > 0) {
            std::string why;
            args->history_machine = record::machine_serial(history_machine, &why);
            if (!why.empty()) {
                *error = "--machine '" + history_machine + "': " + why;
                return false;
            }
        }
        if (history->count("--since") > 0 && !parse_since(history_since, &args->history_since)) {
            *error = "--since takes a date, 2025-01-31, or a UTC time, 2025-01-31T14:05:09Z, not '" +
                     history_since + "'";
            return false;
        }
        // -n is tested by its count because history_count holds a number in either case.
        if (args->history_sync && (history->count("--machine") > 0 || history->count("--since") > 0 ||
                                   history->count("-n") > 0 || args->history_json || args->history_simulated)) {
            *error = "history --sync sends the queue and takes no other option";
            return false;
        }
        return true;
    }
    if (ports->parsed()) {
        args->command = Command::Ports;
        args->ports.probe = !no_probe;
        return true;
    }
    if (release->parsed()) {
        args->command = Command::Release;
        r.make = release_make->parsed();
        if (r.dir.empty()) {
            const CLI::App& sub = r.make ? *release_make : *release_verify;
            // Separates a folder given as an empty word from one left out: "release verify ''"
            // gets the added ", not ''", and so does an empty word after "--".
            const bool given = sub.count("DIR") > 0 || !after.empty();
            *error = std::string("release ") + (r.make ? "make" : "verify") + " needs a folder" +
                     (given ? ", not ''" : "");
            return false;
        }
        if (r.make && !finish_release_make(*release_make, r, error))
            return false;
        return true;
    }
    if (check->parsed()) {
        args->command = Command::Check;
        if (args->files.empty()) {
            *error = "check needs at least one HEX file";
            return false;
        }
        return true;
    }
    // The other five commands have returned by now, so the one parsed is download.
    args->command = Command::Download;
    if (d.quiet && d.verbose) {
        *error = "-q and -v do not go together";
        return false;
    }
    return finish_download(*download, words, &d, error, env_port);
}

// parse_args also gives this text to CLI11 for --version, but reports that option as
// Command::Version and prints nothing itself.
std::string version_text()
{
    return std::string("tervak-cli ") + TERVAK_VERSION;
}

}  // namespace cli
