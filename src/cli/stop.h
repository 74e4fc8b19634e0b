// SIGINT, SIGTERM and SIGHUP during a run: the first one asks the run to
// stop the way the dialog's Exit does (the current step ends, the link is
// closed, the port released, the report printed). The same stop delivered
// again within a second is the same request: `timeout` and terminals send a
// signal to the process and to its group. One that comes later ends the
// process at once, after printing the report as it stood.
// The signals are blocked in every thread and taken by one watcher thread
// with sigwait, so no system call of the run is interrupted by them.
#pragma once

#include <functional>
#include <string>

namespace cli {

// Call before any other thread is started (they inherit the blocked mask).
// `report` gives what to print on standard output when the process ends at
// once; it runs on the watcher thread with the stop signal and takes its
// own locks.
// `announce`: say on standard error that the run is stopping.
void Stop_install(std::function<std::string(int signal)> report, bool announce = true);
bool Stop_requested();
// The signal that asked for the stop, 0 while none has.
int Stop_signal();
// Ends the watcher; a signal that comes after this stays pending.
void Stop_remove();

}  // namespace cli
