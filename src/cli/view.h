// What the operator sees during a run: one row per step (the EEPROM erase,
// then each unit) with status, bytes, percent and elapsed time, and the link
// state. On a terminal the rows are redrawn in place with progress bars; on
// anything else changes are written as plain lines; with --json nothing is
// written during the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run.h"

namespace cli {

enum class Mode { Live, Plain, Quiet };

// A row is one step of the run, as the run last told it.
using StepResult = run::StepResult;
using Row = run::Step;

class View {
public:
    View(Mode mode, FILE* out);

    void set_heading(const std::string& heading);
    // The rows as the run has them now.
    void set_rows(const std::vector<Row>& rows);
    const std::vector<Row>& rows() const { return rows_; }

    // The row under way as the run has it now; in plain mode, a line when
    // its status changed or its progress entered a new quarter.
    void refresh_row(int index, const Row& now);
    void set_link_state(int state);
    const std::string& link_status() const { return link_status_; }

    // Redraws (live: at most ten times a second unless forced).
    void render(bool force);
    // A message for the operator on standard error, without tearing the display.
    void message(const std::string& text);
    // Last drawing; plain mode writes each row's final line.
    void finish();

private:
    std::string row_line(const Row& row, bool bar) const;
    void plain_row(size_t index);
    void erase_live();

    Mode mode_;
    FILE* out_;
    std::string heading_;
    std::vector<Row> rows_;
    // Per row: the status and the progress quarter last written as a plain line.
    std::vector<std::string> plain_status_;
    std::vector<int> plain_quarter_;
    std::string link_status_;
    std::string link_instruction_;
    int drawn_lines_ = 0;
    bool dirty_ = true;
    double last_draw_ = -10;
};

// A row as one line of text, with or without its progress bar.
std::string row_text(const Row& row, bool bar);

// "mm:ss" of whole seconds; minutes are not limited to two digits.
std::string format_elapsed(long seconds);

}  // namespace cli
