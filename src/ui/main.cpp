// Entry of the Tervak program.
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "record/sync.h"

#include "ui/app.h"
#include "ui/cmdline.h"
#include "settings/settings.h"
#include "ui/usage.h"

int main(int argc, char** argv)
{
    // --help and --version are answered before any window library starts,
    // so that they work without a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (WantsHelp(arguments) || WantsVersion(arguments)) {
        std::fputs(WantsHelp(arguments) ? HelpText() : VersionText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // The settings store is opened before the application exists and closed
    // after it has gone.
    Settings_open();
    Settings_applyports();
    int result = 0;
    {
        TTervakApp app(argc, argv);
        result = app.Run();
    }
    Settings_close();
    if (record::sync_abandoned()) {
        // A call to the shared record's database that never returned still
        // runs on its thread: end without unloading the driver beneath it.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
