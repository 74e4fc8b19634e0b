#include "record/history.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace record {

nlohmann::ordered_json history_object(const RunRecord& run)
{
    nlohmann::ordered_json j;
    j["time"] = run.time;
    j["version"] = run.version;
    j["program"] = run.program;
    j["host"] = run.host;
    j["port"] = run.port;
    j["device"] = run.device;
    j["release"] = run.release;
    j["simulated"] = run.simulated;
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
        u["status_code"] = unit.status_code;
        u["cause"] = unit.cause.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit.cause);
        u["bytes"] = unit.bytes;
        u["bytes_confirmed"] = unit.bytes_confirmed;
        u["seconds"] = unit.seconds;
        j["units"].push_back(u);
    }
    j["outcome"] = run.outcome;
    j["cause"] = run.cause.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.cause);
    nlohmann::ordered_json stats = nlohmann::ordered_json::object();
    for (const auto& [key, value] : run.statistics)
        stats[key] = value;
    j["statistics"] = stats;
    return j;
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
