/*
 * Keeps each run as one JSON file in the queue directory, where the end of the file name is its
 * state. A run under way is rewritten under ".run" together with its writer's process, and a
 * finished one is written as ".json", after which its ".run" goes. Both ways in pass through
 * prepare, which refuses what the queue's own reader or the database columns would not take.
 * Before queued files are listed, queue_recover turns the ".run" files of writers no longer alive
 * into queued runs. Files that cannot be read as their run are renamed, not deleted, and so drop
 * out of the listing.
 */
#include "record/queue.h"

#include <algorithm>

#include "record/columns.h"

namespace record {

namespace {

// Listings match on the end of the name, so "x.json.damaged" is found neither as a queued run nor
// as one under way.
constexpr const char* SUFFIX = ".json";
constexpr const char* RUNNING = ".run";

// Characters, as the database counts them: UTF-8 sequences.
size_t characters(const std::string& text)
{
    // In UTF-8 every byte of a sequence after the first has the form 10xxxxxx, so counting the
    // other bytes counts characters: "é" is C3 A9, two bytes but one character here.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Names the first text that is over its column's width, or gives "" when all fit; a text of
// exactly the width passes. The table holds pointers into `run`, so nothing is copied to be
// measured.
std::string too_wide(const RunRecord& run)
{
    const std::pair<const char*, std::pair<const std::string*, size_t>> fields[] = {
        {"host", {&run.host, W_HOST}},
        {"program", {&run.program, W_PROGRAM}},
        {"version", {&run.version, W_VERSION}},
        {"port", {&run.port, W_PORT}},
        {"device", {&run.device, W_DEVICE}},
        {"machine", {&run.machine, W_MACHINE}},
        {"release name", {&run.release_name, W_RELEASE_NAME}},
        {"release version", {&run.release_version, W_RELEASE_VERSION}},
        {"release signer", {&run.release_signed_by, W_SIGNED_BY}},
        {"EEPROM result", {&run.eeprom_result, W_RESULT}},
        {"outcome", {&run.outcome, W_RESULT}},
    };
    auto say = [](const std::string& field, size_t width) {
        return "\"" + field + "\" is longer than the shared record's " + std::to_string(width) + " characters";
    };
    for (const auto& [name, text] : fields)
        if (characters(*text.first) > text.second)
            return say(name, text.second);
    for (const UnitRecord& unit : run.units) {
        // Unit texts are checked for each unit, and the message leads with the unit's name to tell
        // which one it was. That name may itself be the text that is too long, so it is cut for
        // the message.
        const std::pair<const char*, std::pair<const std::string*, size_t>> unit_fields[] = {
            {"unit", {&unit.unit, W_UNIT}},
            {"file", {&unit.file, W_FILE}},
            {"result", {&unit.result, W_RESULT}},
            {"status", {&unit.status, W_STATUS}},
        };
        for (const auto& [name, text] : unit_fields)
            if (characters(*text.first) > text.second)
                return say(unit.unit.substr(0, W_UNIT) + " " + name, text.second);
    }
    return {};
}

std::string record_text(const RunRecord& run)
{
    // Bytes that are not valid UTF-8 become the replacement character; with the default handler
    // dump would throw on them. The indent of -1 keeps the whole record on one line.
    return history_object(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool prepare(const std::string& dir, const RunRecord& run, std::string* error)
{
    if (dir.empty()) {
        *error = "no place for the queue of the shared record";
        return false;
    }
    // The run id becomes the file's name, so it is checked before any path is built from it.
    if (!valid_run_id(run.run_id)) {
        *error = "the run has no id";
        return false;
    }
    // Comes before the directory is made, so a refused run leaves nothing on the disk.
    if (const std::string why = queue_refusal(run); !why.empty()) {
        *error = why;
        return false;
    }
    return queue_system::make_dir(dir, error);
}

// The history file beside the queue (record-queue's parent).
std::string history_beside(const std::string& dir)
{
    std::string parent = dir;
    // Trailing separators go first, or the last one would be taken for the parent's end:
    // "/a/record-queue/" has to give "/a", not "/a/record-queue". A bare "record-queue" gives ".".
    while (!parent.empty() && (parent.back() == '/' || parent.back() == '\\'))
        parent.pop_back();
    const size_t slash = parent.find_last_of("/\\");
    return queue_system::join(slash == std::string::npos ? "." : parent.substr(0, slash), "history.jsonl");
}

}  // namespace

std::string queue_refusal(const RunRecord& run)
{
    RunRecord read;
    std::string why;
    // The run is written out and read back by the same parser a sender uses, so the reader's rules
    // are not kept a second time here. The widths come after, measured on the run as given.
    if (!queue_parse(record_text(run), &read, &why))
        return why;
    return too_wide(run);
}

std::string queue_dir()
{
    const std::string history = history_path();
    const size_t slash = history.find_last_of("/\\");
    // prepare turns this empty result into an error when it is passed on as the directory.
    if (history.empty() || slash == std::string::npos)
        return {};
    return queue_system::join(history.substr(0, slash), "record-queue");
}

bool queue_put(const std::string& dir, const RunRecord& run, std::string* error)
{
    if (!prepare(dir, run, error))
        return false;
    // The finished file is written before the running one goes, so a crash between the two leaves
    // both and loses nothing; queue_recover then drops the ".run". For the same reason a failed
    // removal does not fail the call: the run is already queued.
    if (!queue_system::write_whole(queue_system::join(dir, run.run_id + SUFFIX), record_text(run), error))
        return false;
    std::string ignored;
    queue_system::remove_file(queue_system::join(dir, run.run_id + RUNNING), &ignored);
    return true;
}

bool queue_put_running(const std::string& dir, const RunRecord& run, std::string* error)
{
    if (!prepare(dir, run, error))
        return false;
    nlohmann::ordered_json object = history_object(run);
    const QueueWriter writer = queue_system::this_writer();
    // The writer sits in the same object as the record. queue_recover takes it from there and then
    // gives the same bytes to queue_parse, so the reader has to accept this additional key.
    object["writer"] = {{"pid", writer.pid}, {"start", writer.start}};
    return queue_system::write_whole(queue_system::join(dir, run.run_id + RUNNING),
                                     object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                                     error);
}

int queue_recover(const std::string& dir)
{
    std::vector<std::string> names;
    std::string error;
    if (!queue_system::list(dir, RUNNING, &names, &error))
        return 0;
    int queued = 0;
    for (const std::string& name : names) {
        const std::string path = queue_system::join(dir, name);
        std::string bytes;
        if (!queue_system::read_file(path, QUEUE_FILE_MAX + 1, &bytes, &error))
            continue;  // gone meanwhile
        // Parsing without exceptions gives a discarded value for a torn file. That is no object,
        // so the writer keeps pid 0, counts as gone, and the file ends as ".damaged" below.
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(bytes, nullptr, false);
        QueueWriter writer;
        if (object.is_object() && object.contains("writer") && object["writer"].is_object()) {
            const auto& w = object["writer"];
            // The types are tested first because get would throw on a wrong one; a missing or odd
            // pid becomes 0, which means no known writer.
            writer.pid = w.contains("pid") && w["pid"].is_number_integer() ? w["pid"].get<int64_t>() : 0;
            writer.start = w.contains("start") && w["start"].is_string() ? w["start"].get<std::string>() : "";
        }
        if (writer.pid > 0 && queue_system::writer_alive(writer))
            continue;
        RunRecord run;
        std::string why;
        const std::string id = name.substr(0, name.size() - std::string(RUNNING).size());
        const std::string queued_path = queue_system::join(dir, id + SUFFIX);
        // The id inside must match the name, since the rename below keeps the name: "a.run"
        // holding run "b" would become "a.json", which queue_read refuses.
        if (!queue_parse(bytes, &run, &why) || run.run_id != id) {
            queue_system::rename_file(path, path + ".damaged", &error);
            continue;
        }
        // The run's end was written but its process stopped before this file went.
        if (queue_system::exists(queued_path)) {
            queue_system::remove_file(path, &error);
            continue;
        }
        if (!queue_system::rename_new(path, queued_path, &error))
            continue;  // another sender queued it
        ++queued;
        // Only the call whose rename succeeded gets here, so two senders recovering at once do not
        // both write the line. A failure to append is not reported, as the run is queued either
        // way.
        history_append(history_beside(dir), run, &error);
    }
    return queued;
}

QueueFile queue_state(const std::string& dir, const std::string& run_id, std::string* path)
{
    const std::string queued = queue_system::join(dir, run_id + SUFFIX);
    // The first file that exists decides, so the order matters: files set aside come before live
    // ones, and a run with both ".json" and ".run" left by a crash is Waiting, not Running.
    const std::pair<std::string, QueueFile> places[] = {
        {queued + ".refused", QueueFile::Refused},
        {queued + ".damaged", QueueFile::Damaged},
        {queue_system::join(dir, run_id + RUNNING) + ".damaged", QueueFile::Damaged},
        {queued, QueueFile::Waiting},
        {queue_system::join(dir, run_id + RUNNING), QueueFile::Running},
    };
    for (const auto& [place, state] : places)
        if (queue_system::exists(place)) {
            *path = place;
            return state;
        }
    path->clear();
    return QueueFile::Gone;
}

bool queue_set_aside_files(const std::string& dir, std::vector<std::string>* files, std::string* error)
{
    files->clear();
    for (const char* suffix : {".refused", ".damaged"}) {
        std::vector<std::string> names;
        if (!queue_system::list(dir, suffix, &names, error))
            return false;
        for (const std::string& name : names)
            files->push_back(queue_system::join(dir, name));
    }
    // Sorting after both listings puts the files of one run together, as in "x.json.damaged",
    // "x.json.refused".
    std::sort(files->begin(), files->end());
    return true;
}

bool queue_files(const std::string& dir, std::vector<std::string>* files, std::string* error)
{
    files->clear();
    queue_recover(dir);
    std::vector<std::string> names;
    if (!queue_system::list(dir, SUFFIX, &names, error))
        return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        files->push_back(queue_system::join(dir, name));
    return true;
}

bool queue_parse(const std::string& bytes, RunRecord* run, std::string* why)
{
    // Tested before parsing, so an oversized file costs no parse. The limit itself passes: 1048576
    // bytes are taken, 1048577 are not.
    if (bytes.size() > QUEUE_FILE_MAX) {
        *why = "larger than a run's record can be";
        return false;
    }
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(bytes, nullptr, false);
    // Only text that is not JSON stops here; a valid value of another shape, such as [1], is left
    // to history_record.
    if (object.is_discarded()) {
        *why = "not one JSON object (cut short, or damaged)";
        return false;
    }
    return history_record(object, run, why);
}

bool queue_read(const std::string& path, RunRecord* run, std::string* why)
{
    std::string bytes;
    // One byte more than the limit is asked for, so that a file over it can be told from one
    // exactly at it.
    if (!queue_system::read_file(path, QUEUE_FILE_MAX + 1, &bytes, why))
        return false;
    if (!queue_parse(bytes, run, why))
        return false;
    // The name is the run id: a file copied under another name is no run of the queue.
    if (base_name(path) != run->run_id + SUFFIX) {
        *why = "its name is not the run id it holds (" + run->run_id + ")";
        return false;
    }
    return true;
}

bool queue_remove(const std::string& path, std::string* error)
{
    return queue_system::remove_file(path, error);
}

bool queue_set_aside(const std::string& path, std::string* error)
{
    // The suffix is added to the full name, which keeps the run id in it, so queue_state can still
    // find the file by its run.
    return queue_system::rename_file(path, path + ".damaged", error);
}

}  // namespace record
