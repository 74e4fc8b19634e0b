// Ctrl-C, SIGTERM and SIGHUP during a run: the first one asks the run to stop
// the way the dialog's Exit does; a second one ends the process at once.
// The signals are blocked in every thread and taken by one watcher thread
// with sigwait, so no system call of the run is interrupted by them.
#pragma once

namespace cli {

// Call before any other thread is started (they inherit the blocked mask).
void Stop_install();
bool Stop_requested();
void Stop_remove();

}  // namespace cli
