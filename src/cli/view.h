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

namespace cli {

enum class Mode { Live, Plain, Quiet };

// Stopped: a stop signal ended the step. Refused: the unit's file refused
// the run before the port was opened.
enum class StepResult { NotStarted, Running, Succeeded, Failed, Stopped, Refused };

struct Row {
    std::string name;        // "EEPROM", "RAX" ...
    int station = 0;
    bool has_bytes = true;   // the EEPROM row shows no bytes or progress
    std::string status;      // last status text shown ("" at first)
    uint8_t code = 0;        // last status code read
    int32_t bytes = 0;       // data bytes queued for the station: what the display shows
    int32_t confirmed = 0;   // of them, those the station acknowledged
    int32_t percent = 0;
    bool reading = false;    // this unit's file has been read from
    bool timing = false;     // elapsed time runs from the first refresh
    double start = 0;        // when timing began (Clock_seconds)
    double seconds = 0;
    StepResult result = StepResult::NotStarted;
    int plain_quarter = -1;  // progress quarter last written as a plain line
    std::string plain_status; // status text last written as a plain line
};

class View {
public:
    View(Mode mode, FILE* out);

    void set_heading(const std::string& heading);
    int add_row(const std::string& name, int station, bool has_bytes);
    Row& row(int index) { return rows_[static_cast<size_t>(index)]; }
    const std::vector<Row>& rows() const { return rows_; }

    // Brings the row up to date from the sequencer's published values.
    void refresh_row(int index);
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
    void plain_row(Row& row);
    void erase_live();

    Mode mode_;
    FILE* out_;
    std::string heading_;
    std::vector<Row> rows_;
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
