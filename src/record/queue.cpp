#include "record/queue.h"

#include <algorithm>

namespace record {

namespace {

constexpr const char* SUFFIX = ".json";

}  // namespace

std::string queue_dir()
{
    const std::string history = history_path();
    const size_t slash = history.find_last_of("/\\");
    if (history.empty() || slash == std::string::npos)
        return {};
    return queue_system::join(history.substr(0, slash), "record-queue");
}

bool queue_put(const std::string& dir, const RunRecord& run, std::string* error)
{
    if (dir.empty()) {
        *error = "no place for the queue of the shared record";
        return false;
    }
    if (!valid_run_id(run.run_id)) {
        *error = "the run has no id";
        return false;
    }
    if (!queue_system::make_dir(dir, error))
        return false;
    const std::string text =
        history_object(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return queue_system::write_whole(queue_system::join(dir, run.run_id + SUFFIX), text, error);
}

bool queue_files(const std::string& dir, std::vector<std::string>* files, std::string* error)
{
    files->clear();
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
    if (bytes.size() > QUEUE_FILE_MAX) {
        *why = "larger than a run's record can be";
        return false;
    }
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(bytes, nullptr, false);
    if (object.is_discarded()) {
        *why = "not one JSON object (cut short, or damaged)";
        return false;
    }
    return history_record(object, run, why);
}

bool queue_read(const std::string& path, RunRecord* run, std::string* why)
{
    std::string bytes;
    if (!queue_system::read_file(path, QUEUE_FILE_MAX + 1, &bytes, why))
        return false;
    if (!queue_parse(bytes, run, why))
        return false;
    // The name is the run id: a file copied under another name is no run of the queue.
    const size_t slash = path.find_last_of("/\\");
    if (path.substr(slash == std::string::npos ? 0 : slash + 1) != run->run_id + SUFFIX) {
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
    return queue_system::rename_file(path, path + ".damaged", error);
}

}  // namespace record
