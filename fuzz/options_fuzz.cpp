// Fuzz target: any command line for the three programs. The input is split
// at NUL bytes into arguments. Checked on every input:
// - tervak-cli's parser either refuses with a message or gives a command
//   whose values are all usable: a port COM1..COM8 or a device path, units
//   that exist, each once and in station order, a directory, a connect
//   time-out that is a bound or none, every word after "--" a unit of a
//   download, and for check exactly the files named;
// - tervak-sim's parser either refuses with a message or gives options in
//   range: stations 0 to 4, exchanges from 1, finite seconds;
// - the window program unregisters exactly when an option is a beginning
//   of "unregister" (in any case), and simulates exactly on "simulate",
//   judged here with a plain ASCII comparison of our own; an argument that
//   begins with "/" is an option only when it is no path (no second "/",
//   nothing there), and the folder argument is the first that is no option.
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "invariant.h"
#include "release/manifest.h"
#include "cli/args.h"
#include "sim/arguments.h"
#include "ui/cmdline.h"

namespace {


bool ascii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

bool ascii_prefix_of(const std::string& text, const char* word)
{
    const std::string w = word;
    if (text.empty() || text.size() > w.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != w[i])
            return false;
    return true;
}

bool ascii_equal(const std::string& text, const char* word)
{
    return text.size() == std::string(word).size() && ascii_prefix_of(text, word);
}

void check_cli(const std::vector<std::string>& words)
{
    std::vector<std::string> argv{"tervak-cli"};
    argv.insert(argv.end(), words.begin(), words.end());
    cli::Args args;
    std::string error;
    if (!cli::parse_args(argv, &args, &error)) {
        fuzz_check(!error.empty(), "usage refused without a message");
        return;
    }
    switch (args.command) {
    case cli::Command::Help:
        fuzz_check(cli::help_known(args.help_command), "help for a command that does not exist");
        break;
    case cli::Command::Version:
        break;
    case cli::Command::Download: {
        const cli::DownloadArgs& d = args.download;
        fuzz_check(d.port >= 0 && d.port <= 7, "port index outside COM1..COM8");
        fuzz_check(d.device.empty() || d.device.find('/') != std::string::npos, "device that is no path");
        fuzz_check(!(d.simulate && !d.device.empty()), "simulation on a device path");
        fuzz_check(!d.dir.empty(), "empty directory");
        fuzz_check(d.connect_timeout == 0 || (d.connect_timeout > 0 && d.connect_timeout <= 1e6),
                   "connect time-out that is no bound");
        for (size_t i = 0; i < d.stations.size(); ++i) {
            fuzz_check(d.stations[i] >= 0 && d.stations[i] <= 4, "unit that does not exist");
            fuzz_check(i == 0 || d.stations[i - 1] < d.stations[i], "units not once each in station order");
        }
        for (const auto& [station, path] : d.unit_paths) {
            fuzz_check(std::count(d.stations.begin(), d.stations.end(), station) == 1,
                       "a unit's file given for a unit not downloaded");
            fuzz_check(!path.empty(), "a unit's file without a path");
        }
        fuzz_check(!(d.quiet && d.verbose), "quiet and verbose at once");
        // Every word after the first "--" is a unit (or UNIT=FILE) of the run.
        const auto terminator = std::find(argv.begin(), argv.end(), "--");
        for (auto word = terminator == argv.end() ? argv.end() : terminator + 1; word != argv.end(); ++word) {
            const int station = cli::parse_unit_name(word->substr(0, word->find('=')));
            fuzz_check(station >= 0 && std::count(d.stations.begin(), d.stations.end(), station) == 1,
                       "download does not take a unit named after \"--\"");
        }
        break;
    }
    case cli::Command::Ports:
        break;
    case cli::Command::History:
        fuzz_check(args.history_count > 0, "history asks for no runs");
        break;
    case cli::Command::Release: {
        // make takes only what its manifest can hold.
        const cli::ReleaseArgs& r = args.release;
        std::string why;
        fuzz_check(!r.dir.empty(), "release without its folder");
        if (r.make)
            fuzz_check(release::valid_name(r.name, &why) && release::valid_version(r.version, &why) &&
                           (r.machine_type.empty() || release::valid_machine_type(r.machine_type, &why)),
                       "release make takes what no manifest can hold");
        else
            fuzz_check(r.name.empty() && r.version.empty() && r.key.empty(), "release verify with make's options");
        break;
    }
    case cli::Command::Check: {
        // The words after "check", less its option and the "--" that ends options.
        std::vector<std::string> named;
        bool options_done = false;
        bool json = false;
        for (auto word = argv.begin() + 2; word != argv.end(); ++word) {
            if (!options_done && *word == "--")
                options_done = true;
            else if (!options_done && *word == "--json")
                json = true;
            else if (!options_done && (*word == "--quiet" || (word->size() > 1 && (*word)[0] == '-' &&
                                                              word->find_first_not_of('q', 1) == std::string::npos)))
                continue;  // -q, also as -qq
            else
                named.push_back(*word);
        }
        fuzz_check(!args.files.empty(), "check without files");
        fuzz_check(named == args.files, "check does not take exactly the files named");
        fuzz_check(json == args.check_json, "check --json judged wrongly");
        break;
    }
    }
}

void check_sim(const std::vector<std::string>& words)
{
    sim::Arguments arguments;
    std::string error;
    if (!sim::parse_arguments(words, &arguments, &error)) {
        fuzz_check(!error.empty(), "simulator usage refused without a message");
        return;
    }
    const sim::Options& o = arguments.options;
    auto station = [](int s) { return s >= 0 && s < sim::SIM_STATIONS; };
    for (const auto& [exchange, fault] : o.faults)
        fuzz_check(exchange >= 1, "a fault on exchange 0");
    for (int s : o.absent)
        fuzz_check(station(s), "absent station out of range");
    for (int s : o.silent_stations)
        fuzz_check(station(s), "silent station out of range");
    for (const auto& [s, after] : o.fatal_after)
        fuzz_check(station(s) && after >= 0, "fatal station or count out of range");
    for (const auto& [s, seconds] : o.not_ready)
        fuzz_check(station(s) && seconds >= 0 && seconds <= 1e6, "not-ready out of range");
    for (double seconds : {o.silent_seconds, o.erase_seconds, o.program_seconds})
        fuzz_check(seconds >= 0 && seconds <= 1e6, "seconds out of range");
}

bool is_option(const std::string& w)
{
    if (w.empty())
        return false;
    if (w[0] == '-')
        return true;
    return w[0] == '/' && w.find('/', 1) == std::string::npos && access(w.c_str(), F_OK) != 0;
}

void check_window_program(const std::vector<std::string>& words)
{
    QStringList arguments;
    bool all_ascii = true;
    bool unregister = false;
    bool simulate = false;
    for (const std::string& w : words) {
        arguments << QString::fromStdString(w);
        all_ascii = all_ascii && ascii(w);
        if (is_option(w)) {
            const std::string option = w.substr(1);
            unregister = unregister || ascii_prefix_of(option, "unregister");
            const std::string bare = option.rfind('-', 0) == 0 ? option.substr(1) : option;
            simulate = simulate || ascii_equal(bare, "simulate");
        }
    }
    const std::vector<CmdToken> tokens = TokenizeCommandLine(arguments);
    fuzz_check(tokens.size() == static_cast<size_t>(arguments.size()), "a token lost or added");
    for (size_t i = 0; i < tokens.size(); ++i) {
        const QString& a = arguments[static_cast<int>(i)];
        const bool option = is_option(words[i]);
        fuzz_check((tokens[i].kind == CmdToken::Option) == option, "token kind");
        fuzz_check(tokens[i].text == (option ? a.mid(1) : a), "token text");
    }
    QString folder;
    for (size_t i = 0; i < words.size() && folder.isNull(); ++i) {
        if (!is_option(words[i]))
            folder = arguments[static_cast<int>(i)];
    }
    const QString found = FolderArgument(arguments);
    fuzz_check(found == folder && found.isNull() == folder.isNull(), "folder argument");
    if (all_ascii) {
        fuzz_check(WantsUnregister(arguments) == unregister, "unregister option judged wrongly");
        fuzz_check(WantsSimulation(arguments) == simulate, "simulate option judged wrongly");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0)
        words.push_back(word);
    check_cli(words);
    check_sim(words);
    check_window_program(words);
    return 0;
}
