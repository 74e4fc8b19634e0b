/*
 * Turns the progress of a worker into JSON lines and writes them to the pipe. Feed_open has to
 * succeed first: until then, and again after Feed_close, send() drops what it is given, so callers
 * need not ask whether they run as a worker. The start, progress, message and result calls build
 * an object and pass it to send(), where the first failed write sets `broken` and silences the
 * feed until the next Feed_open. Feed_rowstate and Feed_applyrow are the two directions of one set
 * of row fields, so a field added to one belongs in the other.
 */
#include "cli/feed.h"

#include <algorithm>
#include <limits>

#include "run/clock.h"
#include "cli/feed_pipe.h"

namespace cli {

namespace {

bool feeding = false;
bool broken = false;
// Far enough back that the first progress passes both time limits, even with a clock that reads
// near 0.
double last_progress = -10;
std::string last_state;

double now()
{
    return run::Clock_seconds();
}

void send(const nlohmann::ordered_json& message)
{
    if (!feeding || broken)
        return;
    // Indent -1 keeps the object on one line and line breaks inside texts are escaped, so the
    // added one is the only one. Bytes that are not valid UTF-8 are replaced instead of throwing.
    const std::string line =
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!Feedpipe_write(line))
        broken = true;
}

}  // namespace

bool Feed_open(long number)
{
    if (!Feedpipe_open(number))
        return false;
    feeding = true;
    broken = false;
    last_progress = -10;
    last_state.clear();
    return true;
}

bool Feed_active()
{
    return feeding;
}

bool Feed_broken()
{
    return broken;
}

// Carries no row name: progress rows are told apart by their place in the list, which is the order
// Feed_start sent.
nlohmann::ordered_json Feed_rowstate(const Row& row)
{
    return {{"status", row.status},   {"code", row.code},       {"bytes", row.bytes},
            {"confirmed", row.confirmed}, {"percent", row.percent}, {"seconds", row.seconds},
            {"timing", row.timing},   {"result", static_cast<int>(row.result)}};
}

// Longest elapsed time a row takes from a worker: more than 30 years.
constexpr double MAX_SECONDS = 1e9;

void Feed_applyrow(const nlohmann::ordered_json& state, Row* row)
{
    // Values of the wrong type are left as they were: a damaged line from a
    // failing worker must not take the command down.
    auto take = [&](const char* key, auto* out) {
        auto it = state.find(key);
        if (it == state.end())
            return;
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) {
            if (it->is_string())
                *out = it->template get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (it->is_boolean())
                *out = it->template get<bool>();
        } else if (it->is_number()) {
            // Numbers are clamped to what the field can hold: converting one
            // out of range would be undefined. Not-a-number leaves the field.
            const double value = it->template get<double>();
            if (value != value)
                return;
            if constexpr (std::is_floating_point_v<T>)
                *out = std::clamp(value, 0.0, MAX_SECONDS);
            else
                *out = static_cast<T>(std::clamp(value, static_cast<double>(std::numeric_limits<T>::min()),
                                                 static_cast<double>(std::numeric_limits<T>::max())));
        }
    };
    take("status", &row->status);
    take("code", &row->code);
    take("bytes", &row->bytes);
    take("confirmed", &row->confirmed);
    take("percent", &row->percent);
    take("seconds", &row->seconds);
    take("timing", &row->timing);
    // Goes through an int so that a number outside the enum, such as 99, is dropped and the row
    // keeps its result.
    int result = static_cast<int>(row->result);
    take("result", &result);
    if (result >= static_cast<int>(StepResult::NotStarted) &&
        result <= static_cast<int>(StepResult::Refused))
        row->result = static_cast<StepResult>(result);
}

void Feed_start(const std::string& port, const std::string& device, const std::string& heading,
                const std::vector<Row>& rows)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Row& row : rows)
        list.push_back({{"name", row.name}, {"station", row.station}, {"has_bytes", row.has_bytes}});
    send({{"t", "start"}, {"port", port}, {"device", device}, {"heading", heading}, {"rows", list}});
}

// A call that comes too early is dropped, not queued, so a last state that must arrive needs
// `force`. With one unchanged state sent at 0 s, calls at 0.1 s and 0.5 s send nothing and one at
// 1.0 s does; a changed state would have gone out at 0.5 s.
void Feed_progress(int link_state, const std::vector<Row>& rows, bool force)
{
    if (!feeding)
        return;
    const double t = now();
    if (!force && t - last_progress < 0.2)
        return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Row& row : rows)
        list.push_back(Feed_rowstate(row));
    nlohmann::ordered_json message = {{"t", "progress"}, {"link", link_state}, {"rows", list}};
    // Unchanged progress goes out once a second: the command's sign of life.
    std::string state = message.dump();
    if (!force && state == last_state && t - last_progress < 1.0)
        return;
    last_state = std::move(state);
    last_progress = t;
    send(message);
}

void Feed_message(const std::string& text)
{
    send({{"t", "message"}, {"text", text}});
}

void Feed_result(int exit_status, const nlohmann::ordered_json& report, const std::string& text)
{
    send({{"t", "result"}, {"exit", exit_status}, {"report", report}, {"text", text}});
}

// Leaves `broken` as it is, so Feed_broken still answers after the close.
void Feed_close()
{
    if (feeding)
        Feedpipe_close();
    feeding = false;
}

}  // namespace cli
