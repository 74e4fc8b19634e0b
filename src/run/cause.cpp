// What ended a run, in the words its verdict and its record lead with.
#include "run/cause.h"

#include <cstdio>

#include "link/link.h"
#include "serial/uart.h"

namespace run {

namespace {

// Fills the cause for a run that was interrupted. The unit and its code are given only if a step
// was under way and a station had already answered; otherwise the text names just who stopped it
// and the phase.
void stopped(Run* run, const Stop& stop)
{
    Cause& cause = run->cause;
    cause.kind = "stopped";
    run->stop_phase = stop.phase;
    if (stop.row >= 0 && !stop.waiting) {
        const Step& step = run->steps[static_cast<size_t>(stop.row)];
        cause.unit = step.has_bytes ? step.name : std::string(texts::UNITS[0].name);
        cause.code = stop.code;
        // An erase gets this note whatever its code, while a unit gets one only if its code at the
        // stop was not STATUS_DONE.
        if (!step.has_bytes)
            run->stop_note = "The EEPROM erase did not complete: erase it again.";
        else if (stop.code != STATUS_DONE)
            run->stop_note = step.name + " did not report SUCCESSFULLY DONE: download it again before the "
                                         "machine is used.";
    }
    cause.text = "Stopped by " + run->stop_by + (stop.phase.empty() ? std::string() : " " + stop.phase);
}

// When the port failed because its device went away (a USB adapter pulled
// out): the cause names the device and the step that was running, and the
// note says what was confirmed and what is left to do.
bool removed(Run* run)
{
    // False leaves the run untouched, so that find_cause can go on to its other explanations.
    const UartRemoval removal = Uart_removal();
    if (!removal.removed)
        return false;
    Cause& cause = run->cause;
    cause.kind = "port-removed";
    cause.text = texts::removed_cause(removal.device, removal.adapter, removal.usb != 0);
    // No step was under way, so there is no unit to name and no progress to tell.
    if (run->current_row < 0) {
        run->removed_note = texts::removed_note(nullptr, 0, 0, false);
        return true;
    }
    const Step& step = run->steps[static_cast<size_t>(run->current_row)];
    // The EEPROM erase is station 0's step.
    cause.unit = step.has_bytes ? step.name : std::string(texts::UNITS[0].name);
    cause.code = step.code;
    run->removed_note = texts::removed_note(step.name.c_str(), step.confirmed, step.percent, !step.has_bytes);
    return true;
}

}  // namespace

std::string Run_noanswer(const Run& run)
{
    // The device is added only when the port goes by another name, so that the same path is not
    // shown twice.
    const std::string where = run.port == run.device ? run.port : run.port + " (" + run.device + ")";
    char seconds[32];
    // %g drops trailing zeros, so 1.0 becomes "1" and takes "second", while 2.5 gives "2.5
    // seconds".
    std::snprintf(seconds, sizeof seconds, "%g", run.connect_timeout);
    return "The machine did not answer within " + std::string(seconds) +
           (std::string(seconds) == "1" ? " second" : " seconds") +
           " of opening " + where + ".";
}

void find_cause(Run* run, const Stop& stop)
{
    Cause& cause = run->cause;
    // The first cause stands: one that is already set is never replaced.
    if (!cause.kind.empty())
        return;
    // A stop outranks the port and unit errors below, even if the outcome reports one too.
    if (run->interrupted) {
        stopped(run, stop);
        return;
    }
    if (run->outcome == texts::Outcome::PortError) {
        // The channel's reason names the port and its device.
        const char* why = Uart_openerror();
        cause.kind = "port";
        cause.text = why && *why ? why : run->device + ": cannot be opened";
        return;
    }
    if (run->outcome != texts::Outcome::Error)
        return;
    // Asked before the general port failure, since a device that has gone away can show up as one
    // and this cause says more.
    if (removed(run))
        return;
    // The row is used as an index into the steps below, so a negative one must end here.
    if (run->current_row < 0)
        return;
    const Step& step = run->steps[static_cast<size_t>(run->current_row)];
    const std::string unit = step.has_bytes ? step.name : std::string(texts::UNITS[0].name);
    // From the most specific to the least: the channel's own reason, then a machine that never
    // answered, then the step's status code. Only the last names a unit, and there any code but
    // STATUS_FATAL counts as "no answer".
    if (!stop.port_failure.empty()) {
        cause.kind = "port";
        cause.text = stop.port_failure;
    } else if (run->no_answer) {
        cause.kind = "no answer";
        cause.text = Run_noanswer(*run);
    } else {
        cause.kind = step.code == STATUS_FATAL ? "unit" : "no answer";
        cause.unit = unit;
        cause.code = step.code;
        cause.text = texts::unit_cause(unit.c_str(), step.code, !step.has_bytes);
    }
}

std::array<int32_t, texts::STAT_COUNT> Stats_now()
{
    std::array<int32_t, texts::STAT_COUNT> stats{};
    // Each value keeps its index from texts::stat_value, so the array can be read with the same
    // numbers.
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        stats[static_cast<size_t>(i)] = texts::stat_value(i);
    return stats;
}

// An interrupted run follows the shell's custom of 128 plus the signal number, so SIGINT (2) gives
// 130. A non-empty lost gives 1 even when the outcome is Success.
int Run_exitstatus(const Run& run)
{
    if (run.interrupted)
        return 128 + run.signal;
    if (!run.lost.empty())
        return 1;
    switch (run.outcome) {
    case texts::Outcome::Success: return 0;
    case texts::Outcome::PortError: return 2;
    case texts::Outcome::Error: return 1;
    case texts::Outcome::FileError: return 1;
    }
    return 1;
}

// Tests a stop first, as Run_exitstatus does, so that name and exit status agree on an interrupted
// run.
std::string Run_outcomename(const Run& run)
{
    if (run.interrupted)
        return "stopped";
    if (!run.lost.empty() || run.no_answer)
        return "error";
    return texts::outcome_name(run.outcome);
}

}  // namespace run
