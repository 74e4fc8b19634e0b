/*
 * Keeps the heading, the rows and the link state and shows them in one of two ways. In plain mode
 * lines go out as the heading, a row or the link is updated, and render does nothing. In live mode
 * updates are only stored, and render draws the whole block over the previous one, whose height is
 * kept in drawn_lines_. set_rows must come before refresh_row, which indexes the stored rows
 * unchecked.
 */
#include "cli/view.h"

#include <algorithm>

#include "run/clock.h"
#include "cli/terminal.h"
#include "texts/texts.h"

namespace cli {

namespace {

constexpr int BAR_WIDTH = 24;
constexpr double LIVE_INTERVAL = 0.1;

}  // namespace

std::string format_elapsed(long seconds)
{
    char text[32];
    // Minutes run on past the hour: 3725 seconds give "62:05".
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

View::View(Mode mode, FILE* out) : mode_(mode), out_(out) {}

void View::set_heading(const std::string& heading)
{
    heading_ = heading;
    if (mode_ == Mode::Plain)
        std::fprintf(out_, "%s\n", heading.c_str());
}

void View::set_rows(const std::vector<Row>& rows)
{
    rows_ = rows;
    plain_status_.resize(rows_.size());
    // Entries already there keep what was last written; new ones get -1, which no progress from 0
    // up matches, so their first refresh writes a line.
    plain_quarter_.resize(rows_.size(), -1);
}

void View::refresh_row(int index, const Row& now)
{
    Row& row = rows_[static_cast<size_t>(index)];
    // The elapsed time is not compared: the once-a-second redraw in render moves the clock on.
    if (row.status != now.status || row.bytes != now.bytes || row.percent != now.percent)
        dirty_ = true;
    row = now;
    if (mode_ == Mode::Plain)
        plain_row(static_cast<size_t>(index));
}

void View::set_link_state(int state)
{
    const char* status = texts::link_status_text(state);
    // A state without a text leaves the last one showing, and a repeated state writes nothing.
    if (!status || link_status_ == status)
        return;
    link_status_ = status;
    link_instruction_ = texts::link_instruction_text(state);
    dirty_ = true;
    if (mode_ == Mode::Plain)
        std::fprintf(out_, "Link: %s - %s\n", link_status_.c_str(), link_instruction_.c_str());
}

std::string View::row_line(const Row& row, bool bar) const
{
    return row_text(row, bar);
}

std::string row_text(const Row& row, bool bar)
{
    char text[160];
    std::string time = row.timing ? format_elapsed(static_cast<long>(row.seconds)) : "";
    if (!row.has_bytes) {
        std::snprintf(text, sizeof text, "  %-6s %*s %5s  %s", row.name.c_str(),
                      bar ? BAR_WIDTH + 2 + 13 : 13, "", time.c_str(), row.status.c_str());
        return text;
    }
    std::string gauge;
    if (bar) {
        // The clamp keeps both repeat counts below from going negative. Division rounds down, so
        // 99 percent fills 23 of 24 and only 100 fills the bar.
        const int filled = std::clamp(row.percent, 0, 100) * BAR_WIDTH / 100;
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "[" + string.
        gauge.reserve(BAR_WIDTH + 3);
        gauge += '[';
        gauge.append(static_cast<size_t>(filled), '#');
        gauge.append(static_cast<size_t>(BAR_WIDTH - filled), '.');
        gauge += "] ";
    }
    std::snprintf(text, sizeof text, "  %-6s %s%7d %4d%% %5s  %s", row.name.c_str(), gauge.c_str(),
                  row.bytes, row.percent, time.c_str(), row.status.c_str());
    return text;
}

void View::plain_row(size_t index)
{
    // A plain line when the status changes or progress enters a new quarter.
    const Row& row = rows_[index];
    // 25 to 49 percent is quarter 1, and 100 is 4, so completion gets a line of its own.
    int quarter = row.has_bytes ? row.percent / 25 : 0;
    if (row.status == plain_status_[index] && quarter == plain_quarter_[index])
        return;
    plain_status_[index] = row.status;
    plain_quarter_[index] = quarter;
    std::string line = row_line(row, false);
    // An empty status leaves padding at the end, cut here; the + 2 below skips the indent.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out_, "%s\n", line.c_str() + 2);
}

void View::erase_live()
{
    if (drawn_lines_ > 0) {
        std::fprintf(out_, "\x1b[%dA\r\x1b[J", drawn_lines_);
        // With the count at zero the next render starts at the cursor instead of moving up over
        // text written since.
        drawn_lines_ = 0;
    }
}

void View::render(bool force)
{
    if (mode_ != Mode::Live)
        return;
    const double t = run::Clock_seconds();
    // Unchanged rows are redrawn once a second; changed ones wait only for the shorter limit
    // below.
    if (!force && (!dirty_ && t - last_draw_ < 1.0))
        return;
    if (!force && t - last_draw_ < LIVE_INTERVAL)
        return;
    last_draw_ = t;
    dirty_ = false;
    std::vector<std::string> lines;
    lines.push_back(heading_);
    lines.push_back("Link: " + (link_status_.empty() ? std::string("-") : link_status_) +
                    (link_instruction_.empty() ? "" : " - " + link_instruction_));
    for (const Row& row : rows_)
        lines.push_back(row_line(row, true));
    // A line wider than the terminal would wrap and spoil the redraw.
    const int columns = Terminal_columns(out_);
    // One column is left free at the edge; 0 means the width is unknown and nothing is cut.
    const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    if (drawn_lines_ > 0)
        std::fprintf(out_, "\x1b[%dA", drawn_lines_);
    for (std::string& line : lines) {
        if (width && line.size() > width)
            line.resize(width);
        std::fprintf(out_, "\r\x1b[2K%s\n", line.c_str());
    }
    drawn_lines_ = static_cast<int>(lines.size());
    std::fflush(out_);
}

void View::message(const std::string& text)
{
    if (mode_ == Mode::Live)
        erase_live();
    // What is buffered, the erasing included, must reach the terminal before the message, which
    // goes through another stream.
    std::fflush(out_);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
    render(true);
}

void View::finish()
{
    if (mode_ == Mode::Live) {
        render(true);
    } else if (mode_ == Mode::Plain) {
        for (const Row& row : rows_) {
            // A row that never started gets no final line; the others are written again even if
            // their last line said the same.
            if (row.result == StepResult::NotStarted)
                continue;
            std::string line = row_line(row, false);
            line.erase(line.find_last_not_of(' ') + 1);
            std::fprintf(out_, "%s\n", line.c_str() + 2);
        }
    }
    std::fflush(out_);
}

}  // namespace cli
