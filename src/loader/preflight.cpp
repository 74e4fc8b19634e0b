// The check before the first frame: find, read, further checks, HEX check.
#include "loader/preflight.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "loader/intelhex.h"
#include "loader/load.h"
#include "wire/frame.h"

namespace {

#ifndef _WIN32
// Folds only the 26 ASCII capitals and ignores the locale: 'Q' becomes 'q', while digits, dots and
// bytes above 127 pass through unchanged.
char lower(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool same_but_case(const std::string& a, const std::string& b)
{
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
#endif

// Always returns 0, so a failing step can fill the refusal and leave Preflight_run in a single
// return statement. Every field is assigned, so nothing of an earlier refusal remains.
int refuse(Preflight* preflight, int unit, const std::string& path, const std::string& text,
           const char* by, int32_t line = 0, bool dumps = false)
{
    PreflightRefusal& r = preflight->refusal;
    r.unit = unit;
    r.path = path;
    r.text = text;
    r.line = line;
    r.dumps = dumps;
    r.by = by;
    return 0;
}

}  // namespace

std::vector<std::string> Preflight_find(const std::string& folder, const std::string& name)
{
    // Without the ".", the stat path built below for an empty folder would be "/" + name, which
    // looks in the root directory.
    const std::string dir = folder.empty() ? std::string(".") : folder;
    std::vector<std::string> found;
#ifdef _WIN32
    // The file system ignores case: the name finds the file, whatever its case.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(dir) / name, ec))
        found.push_back(name);
#else
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) {
        // A folder that may be entered but not listed: only the exact name can be found.
        struct stat st {};
        if (::stat((dir + "/" + name).c_str(), &st) == 0)
            found.push_back(name);
        return found;
    }
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string entry = it->path().filename().string();
        if (same_but_case(entry, name))
            found.push_back(entry);
    }
    // Directory order is unspecified; sorting gives the caller, and the message listing clashing
    // names, a stable order.
    std::sort(found.begin(), found.end());
#endif
    return found;
}

int Preflight_readfile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    bytes->clear();
    // A directory opens and then reads as nothing at all: refuse it as what it is.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return 0;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::string("cannot be opened: ") + std::strerror(errno);
        return 0;
    }
    uint8_t block[65536];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file);
        // Tested before the block is appended, so the vector never grows past the limit; a file of
        // exactly 64 MiB still passes.
        if (bytes->size() + got > PREFLIGHT_MAX_FILE) {
            std::fclose(file);
            bytes->clear();
            *error = "is larger than 64 MiB: no unit's HEX file is that large";
            return 0;
        }
        bytes->insert(bytes->end(), block, block + got);
        // A short block means either end of file or a read error, which ferror tells apart below.
        // A file of exactly 65536 bytes takes a second read that returns 0.
        if (got < sizeof block)
            break;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int why = errno;
    std::fclose(file);
    if (failed) {
        bytes->clear();
        *error = std::string("cannot be read: ") + std::strerror(why);
        return 0;
    }
    return 1;
}

int Preflight_hex(const uint8_t* bytes, uint32_t size, int dumps, HexCheck* out)
{
    *out = HexCheck{};
    Hexfile_setdumps(dumps);
    Hexfile_openbytes(bytes, size);
    uint8_t data[MAXDATA];
    // The same starting bound and the same MAXDATA per read as in the download, so runs are cut
    // and counted in `frames` just as they will be sent.
    uint32_t prev_end = APPL_START_ADDR;
    int32_t eof = 0;
    while (!eof && out->error.empty()) {
        uint32_t address = 0;
        uint16_t count = 0;
        int32_t percent = 0;
        Hexfile_read(&address, data, MAXDATA, &count, &percent, &eof);
        if (const char* error = Hexfile_error()) {
            out->error = error;
            out->line = Hexfile_errorline();
            out->dumps = dumps != 0;
            break;
        }
        if (count == 0) {
            // An empty run without end of file would repeat forever here; setting the error makes
            // the loop condition fail after the `continue`.
            if (!eof)
                out->error = "the reader stopped before the end-of-file record";
            continue;
        }
        if (const char* error = Load_checkrun(&prev_end, address, count)) {
            out->error = error;
            // Must be asked before Hexfile_close, after which the reader answers 0.
            out->line = Hexfile_runline();
            break;
        }
        out->bytes += count;
        out->frames += 1;
        // A run starting exactly where the last block ended extends it: 0x80000..0x80010 followed
        // by a run at 0x80010 stays one block, while one at 0x80020 opens a second.
        if (!out->runs.empty() && out->runs.back().end == address)
            out->runs.back().end = address + count;
        else
            out->runs.push_back({address, address + count});
    }
    if (out->error.empty())
        out->start = Hexfile_startaddr();
    Hexfile_close();
    // The setting belongs to the reader, not to this call, so the default is put back for the
    // download that follows.
    Hexfile_setdumps(1);
    return out->error.empty() ? 1 : 0;
}

int Preflight_run(Preflight* preflight)
{
    preflight->refusal = PreflightRefusal{};
    std::vector<PreflightUnit>& units = preflight->units;

    for (size_t i = 0; i < units.size(); ++i) {
        PreflightUnit& unit = units[i];
        const int index = static_cast<int>(i);
        if (unit.path.empty()) {
            const std::vector<std::string> names = Preflight_find("", unit.file);
            if (names.empty())
                return refuse(preflight, index, unit.file, "is not in the folder", "file");
            if (names.size() > 1) {
                std::string all;
                // Three names come out as "a, b and c": nothing before the first, " and " before
                // the last, a comma before those between.
                for (size_t k = 0; k < names.size(); ++k)
                    all += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
                return refuse(preflight, index, "",
                              "the folder holds " + all +
                                  ", which differ only in case: remove all but the one to download",
                              "file");
            }
            // Storing the name found means a later run with the same Preflight reads this path
            // without another lookup.
            unit.path = names.front();
        }
        std::string error;
        if (!Preflight_readfile(unit.path, &unit.bytes, &error))
            return refuse(preflight, index, unit.path, error, "file");
    }

    for (const PreflightCheck& check : preflight->checks) {
        // A fresh refusal for each check: whatever a passing check wrote into it is dropped, and
        // only a failing one is copied to `preflight`.
        PreflightRefusal refusal;
        if (check.check(check.context, *preflight, &refusal) == 0) {
            refusal.by = check.name != nullptr ? check.name : "check";
            if (refusal.text.empty())
                refusal.text = "refused by the " + refusal.by + " check";
            preflight->refusal = refusal;
            return 0;
        }
    }

    for (size_t i = 0; i < units.size(); ++i) {
        PreflightUnit& unit = units[i];
        HexCheck hex;
        // The cast loses nothing, since Preflight_readfile caps the size at 64 MiB. Units before a
        // refused one keep the totals already filled in.
        if (!Preflight_hex(unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()), 1, &hex))
            return refuse(preflight, static_cast<int>(i), unit.path, hex.error, "hex", hex.line, hex.dumps);
        unit.data_bytes = hex.bytes;
        unit.frames = hex.frames;
        unit.start = hex.start;
    }
    return 1;
}

std::string Preflight_message(const Preflight& preflight)
{
    const PreflightRefusal& refusal = preflight.refusal;
    std::string subject = refusal.path;
    // The test for a negative index comes before the cast, which would turn -1 into a huge value.
    if (subject.empty() && refusal.unit >= 0 && static_cast<size_t>(refusal.unit) < preflight.units.size())
        subject = preflight.units[static_cast<size_t>(refusal.unit)].name;
    if (refusal.line > 0)
        subject += " line " + std::to_string(refusal.line);
    return subject.empty() ? refusal.text : subject + ": " + refusal.text;
}
