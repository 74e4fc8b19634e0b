#include "cli/report.h"

#include <nlohmann/json.hpp>

#include "base/version.h"

namespace cli {

namespace {

const char* result_name(StepResult result)
{
    switch (result) {
    case StepResult::NotStarted: return "not started";
    case StepResult::Running: return "stopped";
    case StepResult::Succeeded: return "succeeded";
    case StepResult::Failed: return "failed";
    }
    return "";
}

nlohmann::ordered_json row_json(const Row& row)
{
    nlohmann::ordered_json j;
    j["result"] = result_name(row.result);
    j["status"] = row.status;
    j["status_code"] = row.code;
    j["seconds"] = row.seconds;
    return j;
}

}  // namespace

void Report_text(const RunSummary& summary, FILE* out)
{
    std::fprintf(out, "\n%s\n", texts::outcome_message(summary.outcome));
    if (summary.outcome != texts::Outcome::Success || summary.interrupted)
        std::fprintf(out, "%s%s\n", texts::outcome_status(summary.outcome),
                     summary.interrupted ? " (stopped by Ctrl-C)" : "");
    std::fprintf(out, "\n");
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        std::fprintf(out, "%-26s %d\n", texts::STATS[i].label, texts::stat_value(i));
    std::fflush(out);
}

std::string Report_json(const RunSummary& summary, const std::vector<Row>& rows)
{
    nlohmann::ordered_json j;
    j["version"] = TERVAK_VERSION;
    j["outcome"] = texts::outcome_name(summary.outcome);
    j["message"] = texts::outcome_message(summary.outcome);
    j["status"] = texts::outcome_status(summary.outcome);
    j["interrupted"] = summary.interrupted;
    j["port"] = summary.port;
    j["device"] = summary.device;
    j["simulated"] = summary.simulated;
    j["eeprom"] = nullptr;
    j["units"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        nlohmann::ordered_json r = row_json(row);
        if (static_cast<int>(i) == summary.eeprom_row) {
            j["eeprom"] = r;
            continue;
        }
        r["unit"] = row.name;
        r["station"] = row.station;
        r["file"] = i < summary.files.size() ? summary.files[i] : "";
        r["bytes"] = row.bytes;
        r["percent"] = row.percent;
        j["units"].push_back(r);
    }
    nlohmann::ordered_json stats;
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        stats[texts::STATS[i].key] = texts::stat_value(i);
    j["statistics"] = stats;
    j["messages"] = summary.messages;
    return j.dump(2);
}

}  // namespace cli
