// The dialog's face of a download run (run/run.h): the run's steps shown in
// the unit rows, the status lines and the statistics, window messages let
// through on every turn, Exit as the run's stop, and the channel's and the
// sequencer's messages in boxes.
#pragma once

#include <string>

#include "run/run.h"

class TTervakDlgClient;
class TWindow;

namespace dialog {

class RunFace : public run::Observer {
public:
    explicit RunFace(TTervakDlgClient& dialog) : dialog_(dialog) {}

    void checked(const run::Run& run, const Preflight& preflight) override;
    // The question of an older release, Yes/No with No the default.
    bool allow_older(const run::Run& run, const std::string& question) override;
    void step_begins(const run::Run& run, int row) override;
    void step_ends(const run::Run& run, int row) override;
    bool keep_going() override;
    std::string stopped_by(int* signal) override;
    void turn(const run::Run& run) override;
    void message(const std::string& caption, const std::string& text, bool failure) override;

private:
    TTervakDlgClient& dialog_;
};

// Whether the runs are made against the simulated machine (-simulate); the
// history marks them.
void SetSimulatedRuns(bool simulated);
bool SimulatedRuns();

// The run's record, already in the history and in the queue of the shared
// record (where one is set up), sent with the queue, letting window
// messages through meanwhile, for at most the record's time-out. Returns
// the one line the operator must know when the run is not in the shared
// record (waiting, set aside, or never queued); "" when it is, or there is
// none. A history not written is a warning on standard error.
std::string SendRun(TWindow& window, const run::Run& run);

// The queue a run writes its file to: "" when no shared record is set up.
std::string RecordQueue();

}  // namespace dialog
