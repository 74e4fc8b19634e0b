// tervak-cli: the download run without a window, for scripts, production
// lines and remote shells, and the check of HEX files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/check.h"
#include "cli/download.h"
#include "cli/history.h"
#include "cli/plant_record.h"
#include "cli/port_listing.h"
#include "cli/release.h"
#include "record/sync.h"
#include "cli/usage.h"

namespace {

int run(const cli::Args& args)
{
    switch (args.command) {
    case cli::Command::Help:
        std::fputs(cli::help_text(args.help_command).c_str(), stdout);
        return cli::EXIT_OK;
    case cli::Command::Version:
        std::printf("%s\n", cli::version_text().c_str());
        return cli::EXIT_OK;
    case cli::Command::Check:
        return cli::run_check(args.files, args.check_json, args.check_quiet);
    case cli::Command::Download:
        return cli::run_download(args.download);
    case cli::Command::History:
        return cli::PlantRecord_history({args.history_count, args.history_json, args.history_machine,
                                 args.history_since, args.history_sync, args.history_simulated});
    case cli::Command::Ports:
        return cli::run_ports(args.ports);
    case cli::Command::Release:
        return cli::run_release(args.release);
    }
    return cli::EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv, argv + argc);
    cli::Args args;
    std::string error;
    if (!cli::parse_args(words, &args, &error, std::getenv("TERVAK_PORT"))) {
        const std::vector<std::string> given(words.begin() + (words.empty() ? 0 : 1), words.end());
        return cli::Usage_fail(cli::Usage_command(given), error, cli::Usage_json(given));
    }
    const int status = run(args);
    if (record::sync_abandoned()) {
        // A database call that never returned still runs on its thread: end
        // without unloading the driver beneath it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
