// Fuzz target: any bytes as what a worker of a several-machine download
// writes to its pipe, one line at a time. Checked on every input: taking a
// line never fails; a machine never has more rows than a worker may
// announce; a result holds a report object; every row, whatever values it
// was given, draws as a line of the display and survives the progress
// message's round trip unchanged.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "invariant.h"
#include "cli/feed.h"
#include "cli/fleet_messages.h"
#include "cli/view.h"

using cli::Row;

namespace {

bool same_state(const Row& a, const Row& b)
{
    return a.status == b.status && a.code == b.code && a.bytes == b.bytes && a.percent == b.percent &&
           a.timing == b.timing && a.result == b.result &&
           (a.seconds == b.seconds || (a.seconds != a.seconds && b.seconds != b.seconds));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    cli::Worker worker;
    size_t from = 0;
    while (from <= input.size()) {
        size_t end = input.find('\n', from);
        if (end == std::string::npos)
            end = input.size();
        std::string text;
        const cli::WorkerMessage kind = cli::Worker_take(input.substr(from, end - from), &worker, &text);
        fuzz_check(kind != cli::WorkerMessage::Message || text.size() <= end - from,
                   "a message's text is longer than its line");
        fuzz_check(worker.rows.size() <= cli::MAX_ROWS, "more rows than a worker may announce");
        fuzz_check(!worker.has_result || worker.report.is_object(), "a result without its report");
        from = end + 1;
    }
    for (const Row& row : worker.rows) {
        fuzz_check(!cli::row_text(row, true).empty() && !cli::row_text(row, false).empty(),
                   "a row drew no line");
        Row back;
        back.name = row.name;
        cli::Feed_applyrow(cli::Feed_rowstate(row), &back);
        fuzz_check(same_state(back, row), "a row changed on its way through a progress message", row.name);
    }
    return 0;
}
