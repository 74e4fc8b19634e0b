#include "cli/check.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/version.h"

namespace cli {

HexCheck Check_file(const std::string& path)
{
    HexCheck report;
    std::vector<uint8_t> bytes;
    if (!Preflight_readfile(path, &bytes, &report.error))
        return report;
    Preflight_hex(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &report);
    return report;
}

namespace {

std::string start_text(uint32_t start)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", start >> 16, start & 0xFFFF);
    return text;
}

void print_text(const std::string& path, const HexCheck& report)
{
    if (!report.error.empty()) {
        if (report.line > 0)
            std::printf("%s line %d: %s\n", path.c_str(), report.line, report.error.c_str());
        else
            std::printf("%s: %s\n", path.c_str(), report.error.c_str());
        return;
    }
    std::printf("%s: good, %zu run%s, %u data bytes in %u data frame%s\n", path.c_str(),
                report.runs.size(), report.runs.size() == 1 ? "" : "s", report.bytes,
                report.frames, report.frames == 1 ? "" : "s");
    for (const HexRun& run : report.runs)
        std::printf("  0x%05X-0x%05X  %u bytes\n", run.first, run.end - 1, run.end - run.first);
    if (report.runs.empty())
        std::printf("  range: none (no data)\n");
    else
        std::printf("  range: 0x%05X-0x%05X\n", report.runs.front().first,
                    report.runs.back().end - 1);
    if (report.start)
        std::printf("  start address: %s\n", start_text(report.start).c_str());
    else
        std::printf("  start address: none\n");
}

// One file as JSON: addresses are numbers; the range and the start are null
// when the file has none.
nlohmann::ordered_json file_json(const std::string& path, const HexCheck& report)
{
    nlohmann::ordered_json j;
    j["file"] = path;
    j["good"] = report.error.empty();
    if (!report.error.empty()) {
        j["error"] = report.error;
        j["line"] = report.line > 0 ? nlohmann::ordered_json(report.line) : nlohmann::ordered_json();
        return j;
    }
    j["runs"] = nlohmann::ordered_json::array();
    for (const HexRun& run : report.runs)
        j["runs"].push_back({{"first", run.first}, {"last", run.end - 1}, {"bytes", run.end - run.first}});
    j["bytes"] = report.bytes;
    j["frames"] = report.frames;
    j["range"] = report.runs.empty()
                     ? nlohmann::ordered_json()
                     : nlohmann::ordered_json{{"first", report.runs.front().first},
                                              {"last", report.runs.back().end - 1}};
    j["start"] = report.start ? nlohmann::ordered_json(start_text(report.start)) : nlohmann::ordered_json();
    return j;
}

}  // namespace

int run_check(const std::vector<std::string>& files, bool json)
{
    bool all_good = true;
    nlohmann::ordered_json out;
    out["version"] = TERVAK_VERSION;
    out["good"] = true;
    out["files"] = nlohmann::ordered_json::array();
    for (const std::string& path : files) {
        const HexCheck report = Check_file(path);
        all_good = all_good && report.error.empty();
        if (json)
            out["files"].push_back(file_json(path, report));
        else
            print_text(path, report);
    }
    if (json) {
        out["good"] = all_good;
        std::printf("%s\n", out.dump(2).c_str());
    }
    std::fflush(stdout);
    return all_good ? 0 : 1;
}

}  // namespace cli
