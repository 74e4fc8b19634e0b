#include "cli/check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loader/intelhex.h"
#include "loader/load.h"
#include "wire/frame.h"

namespace cli {

HexReport Check_file(const std::string& path)
{
    HexReport report;
    if (!Hexfile_open(path.c_str())) {
        report.error = std::string("cannot be opened: ") + std::strerror(errno);
        return report;
    }
    report.opened = true;
    uint8_t data[MAXDATA];
    uint32_t prev_end = APPL_START_ADDR;
    int32_t eof = 0;
    while (!eof && report.error.empty()) {
        uint32_t address = 0;
        uint16_t count = 0;
        int32_t percent = 0;
        Hexfile_read(&address, data, MAXDATA, &count, &percent, &eof);
        if (const char* error = Hexfile_error()) {
            report.error = error;
            report.dumped = true;
            break;
        }
        if (count == 0) {
            if (!eof)
                report.error = "the reader stopped before the end-of-file record";
            continue;
        }
        if (const char* error = Load_checkrun(&prev_end, address, count)) {
            report.error = error;
            break;
        }
        report.bytes += count;
        report.frames += 1;
        if (!report.runs.empty() && report.runs.back().end == address)
            report.runs.back().end = address + count;
        else
            report.runs.push_back({address, address + count});
    }
    if (report.error.empty())
        report.start = Hexfile_startaddr();
    Hexfile_close();
    return report;
}

namespace {

// The directory part of a path, where a download from that directory would
// leave its diagnostic files.
std::string directory_of(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int run_check(const std::vector<std::string>& files)
{
    char home[4096];
    if (!getcwd(home, sizeof home)) {
        std::fprintf(stderr, "tervak-cli: cannot read the working directory: %s\n",
                     std::strerror(errno));
        return 1;
    }
    bool all_good = true;
    for (const std::string& path : files) {
        HexReport report;
        if (chdir(directory_of(path).c_str()) != 0) {
            report.error = std::string("cannot be opened: ") + std::strerror(errno);
        } else {
            report = Check_file(base_of(path));
            if (chdir(home) != 0) {
                std::fprintf(stderr, "tervak-cli: cannot return to %s\n", home);
                return 1;
            }
        }
        if (!report.error.empty()) {
            all_good = false;
            std::printf("%s: %s\n", path.c_str(), report.error.c_str());
            if (report.dumped)
                std::printf("  HEXDUMP.ERR and HEXDUMP.TXT written in %s\n",
                            directory_of(path).c_str());
            continue;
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
            std::printf("  start address: %04X:%04X\n", report.start >> 16, report.start & 0xFFFF);
        else
            std::printf("  start address: none\n");
    }
    std::fflush(stdout);
    return all_good ? 0 : 1;
}

}  // namespace cli
