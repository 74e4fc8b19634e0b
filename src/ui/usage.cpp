// The version and help texts of the window program.
#include "ui/usage.h"

#include "base/version.h"

// TERVAK_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
// The result is static storage that the caller must not free.
const char* VersionText()
{
    return "tervak " TERVAK_VERSION "\n";
}

// The text is written by hand, so it must be kept in step with the code: the order given for the
// firmware folder (argument, remembered folder, starting directory) is the one EnterStartFolder
// follows. Lines carry their own line breaks, as main prints the text unchanged with fputs.
const char* HelpText()
{
    return "usage: tervak [DIR | FILE] [-simulate] [-unregister]\n"
           "       tervak --version | --help\n"
           "\n"
           "The download dialog: pick the COM port and the units, press Start, then\n"
           "switch the machine on. The unit files RAX.HEX, SEV.HEX, TOL.HEX, VIK.HEX\n"
           "and ZUN.HEX are read from the firmware folder.\n"
           "\n"
           "  DIR          use DIR as the firmware folder\n"
           "  FILE         use the folder that holds FILE (a unit's HEX file, say)\n"
           "  -simulate    every port button stands for a simulated machine\n"
           "  -unregister  remove the file-type keys and the per-user desktop entry\n"
           "               (any beginning of the word: -u, /UNREG ...)\n"
           "  --version    print the version and exit\n"
           "  --help       print this text and exit\n"
           "\n"
           "The firmware folder is DIR or FILE's folder when one is given, else the\n"
           "folder last chosen with the Folder... button, else the directory tervak\n"
           "was started in. It is the working directory of the run: HEXDUMP.ERR and\n"
           "HEXDUMP.TXT are written there when a HEX file is malformed.\n"
           "\n"
           "Settings and the port table: ~/.config/Velmora/Download.conf\n"
           "($XDG_CONFIG_HOME/Velmora/Download.conf).\n";
}
