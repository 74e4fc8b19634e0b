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
#include "cli/port_listing.h"
#include "cli/release.h"
#include "cli/usage.h"

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv, argv + argc);
    cli::Args args;
    std::string error;
    if (!cli::parse_args(words, &args, &error, std::getenv("TERVAK_PORT"))) {
        const std::vector<std::string> given(words.begin() + (words.empty() ? 0 : 1), words.end());
        return cli::Usage_fail(cli::Usage_command(given), error, cli::Usage_json(given));
    }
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
        return cli::run_history({args.history_count, args.history_json});
    case cli::Command::Ports:
        return cli::run_ports(args.ports);
    case cli::Command::Release:
        return cli::run_release(args.release);
    }
    return cli::EXIT_USAGE;
}
