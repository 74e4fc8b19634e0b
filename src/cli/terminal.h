// What the display needs to know of where standard output goes: a terminal
// (a console on Windows) or not, its width, and whether it takes the
// escape sequences that redraw lines in place. One file per system:
// terminal_posix.cpp, terminal_win32.cpp.
#pragma once

#include <cstdio>

namespace cli {

bool Terminal_is(FILE* out);
// Columns of the terminal; 0 when not known.
int Terminal_columns(FILE* out);
// Makes the terminal take cursor and erase sequences where it can; false
// when it cannot (an old console): the display then writes plain lines.
bool Terminal_sequences(FILE* out);

}  // namespace cli
