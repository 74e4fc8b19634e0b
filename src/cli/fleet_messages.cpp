/*
 * Turns the lines a worker process writes, one JSON object each, into the state kept for its
 * machine. Worker_take parses a line, chooses by its "t" field what to do with it, and tells the
 * caller which kind it was. A start line sets up the rows and progress lines then update them by
 * position, so progress before a start finds no rows to touch.
 */
#include "cli/fleet_messages.h"

#include "cli/feed.h"

namespace cli {

using ojson = nlohmann::ordered_json;

// A value of the wrong type counts as missing: {"port": 5} gives the fallback, where get on a
// number would throw.
std::string text_of(const ojson& object, const char* key, const std::string& fallback)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

namespace {

void take_start(Worker& m, const ojson& message)
{
    m.name = text_of(message, "port", m.name);
    m.device = text_of(message, "device", m.device);
    m.heading = text_of(message, "heading", m.heading);
    auto rows = message.find("rows");
    if (rows == message.end() || !rows->is_array())
        return;
    // A repeated start line replaces the rows instead of adding to them.
    m.rows.clear();
    for (const ojson& r : *rows) {
        if (!r.is_object() || m.rows.size() >= MAX_ROWS)
            continue;
        Row row;
        row.name = text_of(r, "name", "?");
        auto station = r.find("station");
        row.station = station != r.end() && station->is_number_integer() ? station->get<int>() : 0;
        auto bytes = r.find("has_bytes");
        row.has_bytes = bytes != r.end() && bytes->is_boolean() ? bytes->get<bool>() : true;
        m.rows.push_back(row);
    }
}

void take_progress(Worker& m, const ojson& message)
{
    auto link = message.find("link");
    if (link != message.end() && link->is_number_integer())
        m.link = link->get<int>();
    auto rows = message.find("rows");
    if (rows == message.end() || !rows->is_array())
        return;
    // Both sizes bound the loop: with 6 known rows and 2 in the line, the last 4 keep their state.
    for (size_t i = 0; i < rows->size() && i < m.rows.size(); ++i)
        if ((*rows)[i].is_object())
            Feed_applyrow((*rows)[i], &m.rows[i]);
}

}  // namespace

WorkerMessage Worker_take(const std::string& line, Worker* worker, std::string* text)
{
    // The false turns exceptions off: a line cut short comes back as a discarded value.
    const ojson message = ojson::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return WorkerMessage::Ignored;
    const std::string kind = text_of(message, "t");
    if (kind == "start") {
        take_start(*worker, message);
        return WorkerMessage::Start;
    }
    if (kind == "progress") {
        take_progress(*worker, message);
        return WorkerMessage::Progress;
    }
    if (kind == "message") {
        *text = text_of(message, "text");
        return WorkerMessage::Message;
    }
    if (kind == "result") {
        // Both parts are checked before either is stored, so a half result leaves the worker as it
        // was.
        auto report = message.find("report");
        auto exit = message.find("exit");
        if (report == message.end() || !report->is_object() || exit == message.end() ||
            !exit->is_number_integer())
            return WorkerMessage::Unknown;
        worker->has_result = true;
        worker->report = *report;
        worker->exit = exit->get<int>();
        worker->text = text_of(message, "text");
        return WorkerMessage::Result;
    }
    return WorkerMessage::Unknown;
}

}  // namespace cli
