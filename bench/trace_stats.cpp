/*
 * Reads a trace line by line, keeps the lines that parse as sent or received frames, and times the
 * stretch from the first data frame to the answer to the last one. Neighbouring lines are paired
 * by direction: sent then received is an exchange, received then sent is a turnaround. The sums,
 * medians and 99th percentiles come from these two lists.
 */
#include "trace_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "stats.h"

namespace {

struct Line {
    double t;
    bool sent;
    bool data;
    int length;
    int data_bytes;
};

// "   12.345678 TX 0 DATA seq 3 addr 0x80C00 bytes 1024 len 1037"
bool parse(const std::string& text, Line* line)
{
    std::istringstream in(text);
    std::string dir;
    if (!(in >> line->t >> dir)) return false;
    if (dir != "TX" && dir != "RX") return false;
    line->sent = dir == "TX";
    const size_t len_at = text.rfind(" len ");
    if (len_at == std::string::npos) return false;
    line->length = std::atoi(text.c_str() + len_at + 5);
    // Only sent frames count as data, so a received line never bounds the data phase.
    line->data = line->sent && text.find(" DATA ") != std::string::npos;
    line->data_bytes = 0;
    const size_t bytes_at = text.find(" bytes ");
    if (line->data && bytes_at != std::string::npos) line->data_bytes = std::atoi(text.c_str() + bytes_at + 7);
    return true;
}

}  // namespace

TraceStats Trace_analyse(const std::string& path, double char_seconds)
{
    TraceStats stats;
    std::ifstream in(path);
    std::vector<Line> lines;
    std::string text;
    Line line{};
    while (std::getline(in, text))
        if (parse(text, &line)) lines.push_back(line);

    size_t first_data = lines.size();
    size_t last_data = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].data) {
            if (first_data == lines.size()) first_data = i;
            last_data = i;
        }
    }
    // Without a data frame, or with no received line right after the last one, the phase has no
    // end and ok stays false.
    if (first_data == lines.size() || last_data + 1 >= lines.size() || lines[last_data + 1].sent) return stats;

    std::vector<double> turnaround;
    std::vector<double> excess;
    for (size_t i = first_data; i <= last_data + 1; ++i) {
        const Line& l = lines[i];
        // A sent frame followed by another sent frame is no exchange; its time and bytes are left
        // out.
        if (l.sent && i + 1 < lines.size() && !lines[i + 1].sent) {
            const double wire = (l.length + lines[i + 1].length) * char_seconds;
            excess.push_back(lines[i + 1].t - l.t - wire);
            stats.wire_ideal += wire;
            stats.data_bytes += l.data_bytes;
            ++stats.exchanges;
        }
        // Stopping at last_data leaves out the pause after the final answer.
        if (!l.sent && i + 1 <= last_data && lines[i + 1].sent) turnaround.push_back(lines[i + 1].t - l.t);
    }
    stats.data_phase = lines[last_data + 1].t - lines[first_data].t;
    for (double t : turnaround) stats.turnaround_sum += t;
    for (double e : excess) stats.excess_sum += e;
    stats.turnaround_median = Stats_median(turnaround);
    stats.turnaround_p99 = Stats_percentile(turnaround, 99);
    stats.excess_median = Stats_median(excess);
    stats.excess_p99 = Stats_percentile(excess, 99);
    stats.ok = true;
    return stats;
}
