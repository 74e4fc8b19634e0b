/*
 * Judges HEX files and the releases of the folders they lie in, and prints the result as text or
 * as one JSON value. run_check reads the files into memory first, has the releases judged from
 * those bytes, then passes the same bytes to the HEX check, so both verdicts concern the same
 * content. Each file's outcome travels in a HexCheck, where an empty error means good; the two
 * printers and the exit status go by that.
 */
#include "cli/check.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/release.h"
#include "release/report.h"
#include "settings/site.h"

namespace cli {

// A read failure and a HEX fault both come back in the report's error, so the caller has one place
// to look.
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

// High 16 bits, a colon, low 16 bits: 0x12345678 gives "1234:5678". Callers test for 0 first,
// which counts as no start address.
std::string start_text(uint32_t start)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", start >> 16, start & 0xFFFF);
    return text;
}

void print_text(const std::string& path, const HexCheck& report)
{
    if (!report.error.empty()) {
        // Only a fault tied to a line of the file has a number above 0; others, such as a failed
        // read, are told without one.
        if (report.line > 0)
            std::printf("%s line %d: %s\n", path.c_str(), report.line, report.error.c_str());
        else
            std::printf("%s: %s\n", path.c_str(), report.error.c_str());
        return;
    }
    std::printf("%s: good, %zu run%s, %u data bytes in %u data frame%s\n", path.c_str(),
                report.runs.size(), report.runs.size() == 1 ? "" : "s", report.bytes,
                report.frames, report.frames == 1 ? "" : "s");
    // A run's end is one past its last byte: first 0x00400 and end 0x00500 print as
    // 0x00400-0x004FF, 256 bytes.
    for (const HexRun& run : report.runs)
        std::printf("  0x%05X-0x%05X  %u bytes\n", run.first, run.end - 1, run.end - run.first);
    // front() and back() need at least one run. The range goes from the first run's start to the
    // last run's end, gaps included, so it relies on the runs being in ascending order.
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
        // A default-constructed value is JSON null, so the key is present even when no line
        // applies.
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
    // Unlike the addresses above, the start is a string in the text form's notation.
    j["start"] = report.start ? nlohmann::ordered_json(start_text(report.start)) : nlohmann::ordered_json();
    return j;
}

// The site's release policy and machine type, as a download would use them.
release::SitePolicy site_policy()
{
    const SiteSettings site = Site_load();
    return {site.require_release, site.machine_type};
}

}  // namespace

int run_check(const std::vector<std::string>& files, bool json, bool quiet)
{
    // Each file read once: its bytes serve the release's check and the HEX check.
    std::vector<std::vector<uint8_t>> bytes(files.size());
    std::vector<std::string> unread(files.size());
    // The three vectors share the index of files. An entry here points into bytes, which must
    // therefore not be resized from here on; null marks a file that could not be read, with its
    // reason in unread.
    std::vector<const std::vector<uint8_t>*> read(files.size(), nullptr);
    for (size_t i = 0; i < files.size(); ++i)
        if (Preflight_readfile(files[i], &bytes[i], &unread[i]))
            read[i] = &bytes[i];
    // The release of each folder first, as a download would judge it.
    const release::SitePolicy policy = site_policy();
    // The policy has to be loaded first, since the choice of keys depends on whether it requires a
    // release.
    const release::Keyring keyring = release::trusted_keyring(policy.require_release);
    const std::vector<FolderRelease> releases = Release_offiles(files, read, policy, keyring);

    bool all_good = true;
    nlohmann::ordered_json out;
    out["version"] = TERVAK_VERSION;
    // Set early only to hold its place: ordered_json keeps insertion order, and the final value is
    // assigned once every file is judged.
    out["good"] = true;
    out["releases"] = nlohmann::ordered_json::array();
    for (const FolderRelease& folder : releases) {
        // Only a refusal makes the command fail; any other verdict is reported and leaves the
        // status alone.
        const bool refused = folder.result.verdict == release::Verdict::Refused;
        all_good = all_good && !refused;
        if (json) {
            out["releases"].push_back({{"folder", folder.folder}, {"release", release::release_json(folder.result)}});
            continue;
        }
        if (quiet && !refused)
            continue;
        std::printf("%s: %s\n", folder.folder.c_str(), release::summary(folder.result).c_str());
        if (refused)
            for (const release::Problem& problem : folder.result.problems)
                std::printf("  %s\n", problem.text.c_str());
    }
    // Key file problems go to standard error, even with quiet, and do not change the exit status.
    if (!json)
        for (const std::string& problem : keyring.problems)
            std::fprintf(stderr, "tervak-cli: warning: key file %s\n", problem.c_str());
    out["files"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < files.size(); ++i) {
        HexCheck report;
        // The first pass already tried this file, so its error is carried over instead of reading
        // again.
        if (read[i] == nullptr)
            report.error = unread[i];
        else
            Preflight_hex(bytes[i].data(), static_cast<uint32_t>(bytes[i].size()), 0, &report);
        all_good = all_good && report.error.empty();
        if (json)
            out["files"].push_back(file_json(files[i], report));
        else if (!quiet || !report.error.empty())
            print_text(files[i], report);
    }
    if (json) {
        out["good"] = all_good;
        // File names may hold bytes that are not UTF-8; with the default handler dump would throw
        // on them, with replace they become substitute characters.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::fflush(stdout);
    return all_good ? 0 : 1;
}

}  // namespace cli
