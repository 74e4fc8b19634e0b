// Entry of the Tervak program.
#include <QStringList>

#include <cstdio>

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
    return result;
}
