// The worker's end of the pipe to its command, as the system gives it:
// a file descriptor on Linux (feed_pipe_posix.cpp), an inherited handle on
// Windows (feed_pipe_win32.cpp), named by the number after --worker-fd.
#pragma once

#include <string>

namespace cli {

// False when `number` names no open pipe.
bool Feedpipe_open(long number);
// The whole text, or false when the command is gone.
bool Feedpipe_write(const std::string& text);
void Feedpipe_close();

}  // namespace cli
