/*
 * Passes a download run's progress to the dialog, and afterwards sends the run's record on. The
 * step callbacks set the dialog's Erasing and CurrentUnit, and turn() has the dialog redraw itself
 * through Refresh(). keep_going() lets waiting window messages through before it reads
 * ExitRequested, so a request handled in that pump stops the run at once.
 */
#include "dialog/run_face.h"

#include <cstdio>

#include "dialog/dialog.h"
#include "record/queue.h"
#include "record/send_run.h"
#include "record/sync.h"
#include "release/older.h"
#include "settings/site.h"

namespace dialog {

namespace {

bool simulated_runs = false;

}  // namespace

void RunFace::checked(const run::Run& run, const Preflight&)
{
    if (run.release_checked)
        dialog_.ShowVerdict(run.release_result);
}

bool RunFace::allow_older(const run::Run&, const std::string& question)
{
    return dialog_.Window.AskYesNo(release::OLDER_CAPTION, question);
}

void RunFace::step_begins(const run::Run& run, int row)
{
    // `row` is a position in run.steps, not a station number, so the step's own station goes into
    // CurrentUnit. The erase's row is told apart first, as it sets Erasing instead.
    if (row == run.eeprom_row)
        dialog_.Erasing = 1;
    else
        dialog_.CurrentUnit = run.steps[static_cast<size_t>(row)].station;
}

void RunFace::step_ends(const run::Run& run, int row)
{
    // A step that failed stays under way: the close's last turn shows it.
    if (run.steps[static_cast<size_t>(row)].result != run::StepResult::Succeeded)
        return;
    if (row == run.eeprom_row)
        dialog_.Erasing = 0;
    else
        dialog_.CurrentUnit = NO_UNIT;
}

bool RunFace::keep_going()
{
    dialog_.Window.PumpWaitingMessages();
    // The test of TheDialog comes first: once it is null, ExitRequested is not read.
    return TheDialog != nullptr && !dialog_.ExitRequested;
}

std::string RunFace::stopped_by(int* signal)
{
    *signal = 0;
    return "Exit";
}

void RunFace::turn(const run::Run&)
{
    dialog_.Refresh();
}

void RunFace::message(const std::string& caption, const std::string& text, bool failure)
{
    // The run's own notes (the port's reason again) are in its result box.
    if (failure)
        ShowNotification(caption.c_str(), text.c_str());
}

void SetSimulatedRuns(bool simulated)
{
    simulated_runs = simulated;
}

bool SimulatedRuns()
{
    return simulated_runs;
}

std::string SendRun(TWindow& window, const run::Run& run)
{
    if (!run.history_error.empty())
        std::fprintf(stderr, "tervak: warning: the run was not added to the history: %s\n",
                     run.history_error.c_str());
    const SiteSettings site = Site_load();
    for (const std::string& note : site.warnings)
        std::fprintf(stderr, "tervak: warning: %s\n", note.c_str());
    // Without a shared record the run ends here, after the history's and the settings' warnings
    // have been printed.
    if (!site.record.configured())
        return {};
    const record::RunSent sent =
        record::send_run(site.record, record::queue_dir(), run.record.run_id, run.queue_error, "after the next run",
                         [&window] { window.PumpWaitingMessages(); });
    // These notes and sent.others go to standard error only; the operator's line is sent.message.
    for (const std::string& note : sent.warnings)
        std::fprintf(stderr, "tervak: warning: shared record: %s\n", note.c_str());
    if (!sent.others.empty())
        std::fprintf(stderr, "tervak: warning: shared record: %s\n", sent.others.c_str());
    return sent.message;
}

std::string RecordQueue()
{
    return Site_load().record.configured() ? record::queue_dir() : std::string();
}

}  // namespace dialog
