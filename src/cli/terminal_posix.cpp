// The terminal on Linux: isatty and TIOCGWINSZ; every terminal takes the
// sequences.
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

bool Terminal_is(FILE* out)
{
    return isatty(fileno(out)) != 0;
}

int Terminal_columns(FILE* out)
{
    winsize size{};
    return ioctl(fileno(out), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool Terminal_sequences(FILE*)
{
    return true;
}

}  // namespace cli
