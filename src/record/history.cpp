#include "record/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace record {

namespace {

bool make_dirs(const std::string& dir)
{
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

std::string history_path()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/tervak/history.jsonl";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/state/tervak/history.jsonl";
    return {};
}

nlohmann::ordered_json history_object(const RunRecord& run)
{
    nlohmann::ordered_json j;
    j["time"] = run.time;
    j["version"] = run.version;
    j["program"] = run.program;
    j["host"] = run.host;
    j["port"] = run.port;
    j["device"] = run.device;
    j["eeprom"] = run.eeprom ? nlohmann::ordered_json{{"result", run.eeprom_result}}
                             : nlohmann::ordered_json(nullptr);
    j["units"] = nlohmann::ordered_json::array();
    for (const UnitRecord& unit : run.units) {
        nlohmann::ordered_json u;
        u["unit"] = unit.unit;
        u["file"] = unit.file;
        u["sha256"] = unit.sha256.empty() ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(unit.sha256);
        u["result"] = unit.result;
        u["status"] = unit.status;
        u["bytes"] = unit.bytes;
        u["seconds"] = unit.seconds;
        j["units"].push_back(u);
    }
    j["outcome"] = run.outcome;
    nlohmann::ordered_json stats = nlohmann::ordered_json::object();
    for (const auto& [key, value] : run.statistics)
        stats[key] = value;
    j["statistics"] = stats;
    return j;
}

bool history_append_line(const std::string& path, const std::string& line, std::string* error)
{
    if (path.empty()) {
        *error = "no place for the history: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) {
        *error = path.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The whole line in one write: appends of other runs cannot come between its parts.
    const std::string whole = line + "\n";
    ssize_t n;
    do
        n = write(fd, whole.data(), whole.size());
    while (n < 0 && errno == EINTR);
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (n < 0) {
        *error = path + ": " + std::strerror(write_errno);
        return false;
    }
    if (static_cast<size_t>(n) != whole.size()) {
        *error = path + ": only " + std::to_string(n) + " of " + std::to_string(whole.size()) +
                 " bytes written";
        return false;
    }
    if (!closed) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool history_append(const std::string& path, const RunRecord& run, std::string* error)
{
    return history_append_line(
        path, history_object(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        error);
}

bool history_read(const std::string& path, std::vector<HistoryEntry>* entries,
                  std::vector<int>* damaged, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        nlohmann::ordered_json run = nlohmann::ordered_json::parse(line, nullptr, false);
        if (run.is_discarded() || !run.is_object())
            damaged->push_back(number);
        else
            entries->push_back({number, std::move(run)});
    }
    return true;
}

}  // namespace record
