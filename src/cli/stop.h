// Stop requests during a run: on Linux SIGINT, SIGTERM and SIGHUP
// (stop_posix.cpp), on Windows the console's control events
// (stop_win32.cpp). The first one asks the run to stop the way the dialog's
// Exit does (the current step ends, the link is closed, the port released,
// the report printed). The same stop delivered again within a second is the
// same request: `timeout` and terminals send a signal to the process and to
// its group. One that comes later ends the process at once, after printing
// the report as it stood.
#pragma once

#include <functional>
#include <string>

namespace cli {

// What asked for the stop, numbered as the POSIX signals: the exit status
// of a stopped run is 128 + this number on both systems.
constexpr int STOP_HANGUP = 1;      // SIGHUP; Windows: the console window was closed
constexpr int STOP_INTERRUPT = 2;   // SIGINT; Windows: Ctrl-C
constexpr int STOP_TERMINATE = 15;  // SIGTERM; Windows: log-off or shutdown
constexpr int STOP_BREAK = 21;      // Windows only: Ctrl-Break (SIGBREAK of its C library)

// Call before any other thread is started (on Linux they inherit the
// blocked signal mask). `report` gives what to print on standard output
// when the process ends at once; it runs on the watcher's thread with the
// stop's cause and takes its own locks.
// `announce`: say on standard error that the run is stopping.
void Stop_install(std::function<std::string(int signal)> report, bool announce = true);
bool Stop_requested();
// The cause that asked for the stop (STOP_...), 0 while none has.
int Stop_signal();
// Asks for a stop as if `cause` had come from outside (a worker told by
// its command on Windows); the same rules apply.
void Stop_request(int cause);
// Ends the watcher; a stop that comes after this is not taken.
void Stop_remove();

}  // namespace cli
