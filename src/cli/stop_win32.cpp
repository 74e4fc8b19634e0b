// Stop requests on Windows: the console's control events, taken by a
// handler that the system runs on a thread of its own. Ctrl-C, Ctrl-Break,
// the console window closing and log-off or shutdown each ask the run to
// stop; their causes are numbered as the signals that stand for them on
// Linux (stop.h), so a stopped run ends with the same statuses: 130 for
// Ctrl-C, 149 for Ctrl-Break, 129 for the window closing, 143 for log-off
// and shutdown.
#include "cli/stop.h"

#include <windows.h>

#include "cli/stop_rules.h"

namespace cli {

namespace {

int cause_of(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return STOP_INTERRUPT;
    case CTRL_BREAK_EVENT: return STOP_BREAK;
    case CTRL_CLOSE_EVENT: return STOP_HANGUP;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return STOP_TERMINATE;
    default: return 0;
    }
}

BOOL WINAPI on_console_event(DWORD event)
{
    const int cause = cause_of(event);
    if (cause == 0 || !stop_rules::active())
        return FALSE;
    stop_rules::take(cause);
    if (cause == STOP_INTERRUPT || cause == STOP_BREAK)
        return TRUE;
    // The window closing, log-off and shutdown end the process as soon as
    // this handler returns: hold it here while the run closes its link and
    // prints its report, until the program ends or the system's grace time
    // (5 seconds for a closing window) runs out.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void Stop_install(std::function<std::string(int signal)> report, bool announce)
{
    stop_rules::begin(std::move(report), announce);
    // Ctrl-C is ignored by a process whose parent asked for that (a new
    // process group, say); this program takes it as its stop.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void Stop_remove()
{
    if (!stop_rules::active())
        return;
    SetConsoleCtrlHandler(on_console_event, FALSE);
    stop_rules::end();
}

}  // namespace cli
