// Fuzz target: any bytes as a unit's HEX file, read to the end with several
// run sizes. Checked on every input:
// - every run fits its `max`, the progress stays within 0..100 and never
//   goes back, a count of 0 comes only with the end-of-file record or an error;
// - the capture never exceeds its area and holds no more than the file;
// - after a format error nothing more is handed out (not even by a further
//   call), the capture is released, "HEXDUMP.ERR" holds the error text and
//   "HEXDUMP.TXT" a prefix of the file, and the error's line is the line of
//   the last character consumed;
// - the bytes handed out, with their addresses, agree between run sizes: each
//   size's stream is a prefix of the others', and files read to their end
//   give the same stream and start address whatever the size; an error that
//   does not depend on the run size is found on the same line by every size;
// - the same bytes read from memory (as a download sends a checked file)
//   give exactly what the file gave at the download's run size.
// Writing the diagnostic files (and taking the 2,000,000-byte capture for
// them) is most of the cost of an input, so one size per input, chosen by
// the input, reads as a download does; the others read as a check does, told
// not to write them, and must then capture and write nothing.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "invariant.h"
#include "workdir.h"
#include "loader/intelhex.h"

namespace {

constexpr const char* HEXFILE = "UNIT.HEX";
constexpr const char* ADDRESS_ERROR = "Error in Intel Hex-file. Record address less than expected address";
constexpr uint16_t SIZES[] = {1, 3, 16, 1024};

struct Outcome {
    std::vector<std::pair<uint32_t, uint8_t>> stream;
    std::string error;  // empty: read to the end-of-file record
    int32_t errorline = 0;
    uint32_t start = 0;
};

void check(bool ok, const char* what, uint16_t max)
{
    fuzz_check(ok, what, "max " + std::to_string(max));
}

bool read_whole(const char* path, std::string* out)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    out->clear();
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out->append(block, n);
    std::fclose(f);
    return true;
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

Outcome read_file(const std::string& content, uint16_t max, bool dumps, bool from_memory = false)
{
    Outcome out;
    if (dumps) {
        std::remove("HEXDUMP.ERR");
        std::remove("HEXDUMP.TXT");
    }
    Hexfile_setdumps(dumps ? 1 : 0);
    if (from_memory)
        check(Hexfile_openbytes(reinterpret_cast<const uint8_t*>(content.data()),
                                static_cast<uint32_t>(content.size())) == 1,
              "the bytes do not open", max);
    else
        check(Hexfile_open(HEXFILE) == 1, "the file does not open", max);
    check(Hexfile_error() == nullptr, "an error before the first read", max);

    // Exactly `max` bytes, so that a write past the area is a sanitizer report.
    std::vector<uint8_t> data(max);
    int32_t eof = 0;
    int32_t last_percent = 0;
    int32_t last_capture = 0;
    // Every call but the last consumes at least one character.
    const size_t call_limit = content.size() + 2;
    size_t calls = 0;
    while (eof == 0) {
        check(++calls <= call_limit, "more calls than characters", max);
        const uint32_t unset = 0xDEADBEEF;
        uint32_t address = unset;
        uint16_t count = 0xFFFF;
        int32_t percent = -1;
        Hexfile_read(&address, data.data(), max, &count, &percent, &eof);
        const int32_t capture = Hexdump_count();
        check(capture >= 0 && capture <= HEX_CAPTURE, "capture outside its area", max);
        check(static_cast<size_t>(capture) <= content.size(), "capture holds more than the file", max);
        check(dumps || capture == 0, "capture taken while told to write no diagnostic files", max);
        if (Hexfile_error() != nullptr) {
            out.error = Hexfile_error();
            out.errorline = Hexfile_errorline();
            check(count == 0, "bytes handed out with a format error", max);
            check(capture == 0, "capture kept after the dump", max);
            break;
        }
        check(count <= max, "run longer than max", max);
        check(percent >= last_percent && percent <= 100, "progress out of range or going back", max);
        check(capture >= last_capture, "capture shrank while reading", max);
        last_percent = percent;
        last_capture = capture;
        if (count == 0) {
            check(eof == 1, "empty run before the end of the file", max);
            check(address == unset, "address written for an empty run", max);
        } else {
            check(address != unset, "address not written", max);
            for (uint16_t k = 0; k < count; ++k)
                out.stream.emplace_back(address + k, data[k]);
        }
        if (eof != 0)
            check(percent == 100, "end of file without 100 percent", max);
    }

    if (!out.error.empty()) {
        // A caller that asks again gets nothing.
        uint32_t address = 0xDEADBEEF;
        uint16_t count = 0xFFFF;
        int32_t percent = 0;
        int32_t again_eof = 0;
        Hexfile_read(&address, data.data(), max, &count, &percent, &again_eof);
        check(count == 0, "bytes handed out after a format error", max);
        check(address == 0xDEADBEEF, "address handed out after a format error", max);
        check(Hexfile_error() != nullptr, "the error was forgotten", max);
        check(out.errorline >= 1 && static_cast<size_t>(out.errorline) <= content.size() + 1,
              "the error's line lies outside the file", max);
    }
    if (!out.error.empty() && !dumps) {
        check(!exists("HEXDUMP.ERR") && !exists("HEXDUMP.TXT"), "diagnostic files written when told not to",
              max);
    } else if (!out.error.empty()) {
        std::string text;
        check(read_whole("HEXDUMP.ERR", &text), "HEXDUMP.ERR missing", max);
        check(text == out.error, "HEXDUMP.ERR differs from the error text", max);
        check(read_whole("HEXDUMP.TXT", &text), "HEXDUMP.TXT missing", max);
        check(text.size() <= static_cast<size_t>(HEX_CAPTURE), "HEXDUMP.TXT larger than the capture",
              max);
        check(text.size() <= content.size() && content.compare(0, text.size(), text) == 0,
              "HEXDUMP.TXT is not a prefix of the file", max);
        // The error's line: that of the last character consumed, which
        // HEXDUMP.TXT ends with (line 1 when nothing was consumed).
        if (text.size() < static_cast<size_t>(HEX_CAPTURE)) {
            const size_t before = text.empty() ? 0 : text.size() - 1;
            const auto lines = std::count(text.begin(), text.begin() + static_cast<long>(before), '\n');
            check(Hexfile_errorline() == static_cast<int32_t>(lines) + 1, "the error's line is wrong", max);
        }
    } else {
        check(!exists("HEXDUMP.ERR") && !exists("HEXDUMP.TXT"), "diagnostic files without an error",
              max);
        out.start = Hexfile_startaddr();
    }
    Hexfile_close();
    check(Hexdump_count() == 0, "capture kept after close", max);
    return out;
}

bool is_prefix(const std::vector<std::pair<uint32_t, uint8_t>>& a,
               const std::vector<std::pair<uint32_t, uint8_t>>& b)
{
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Diagnostic files land in the working directory: use a private one.
    Fuzz_workdir("hex", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(bytes), size);
    FILE* f = std::fopen(HEXFILE, "wb");
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fclose(f) != 0) {
        std::perror(HEXFILE);
        std::abort();
    }

    // The size that writes the diagnostic files this time; the others must
    // leave the directory as they found it, without them.
    uint32_t pick = 0;
    for (size_t k = 0; k < size; k += 61)
        pick = pick * 31 + bytes[k];
    pick = (pick + static_cast<uint32_t>(size)) % std::size(SIZES);
    std::remove("HEXDUMP.ERR");
    std::remove("HEXDUMP.TXT");
    std::vector<Outcome> outcomes;
    for (size_t k = 0; k < std::size(SIZES); ++k)
        outcomes.push_back(read_file(content, SIZES[(pick + 1 + k) % std::size(SIZES)], k + 1 == std::size(SIZES)));

    bool some_end = false;
    std::string position_error;  // an error that does not depend on the run size
    for (const Outcome& o : outcomes) {
        if (o.error.empty())
            some_end = true;
        else if (o.error != ADDRESS_ERROR) {
            check(position_error.empty() || position_error == o.error,
                  "run sizes disagree on the format error", 0);
            position_error = o.error;
        }
    }
    int32_t position_line = 0;
    for (const Outcome& o : outcomes)
        if (!o.error.empty() && o.error != ADDRESS_ERROR) {
            check(position_line == 0 || position_line == o.errorline, "run sizes disagree on the error's line",
                  0);
            position_line = o.errorline;
        }
    check(!(some_end && !position_error.empty()), "a file read to its end by one size fails another",
          0);
    for (size_t i = 0; i < outcomes.size(); ++i)
        for (size_t j = i + 1; j < outcomes.size(); ++j) {
            const Outcome& a = outcomes[i];
            const Outcome& b = outcomes[j];
            check(is_prefix(a.stream, b.stream) || is_prefix(b.stream, a.stream),
                  "run sizes hand out different bytes", SIZES[j]);
            if (a.error.empty() && b.error.empty()) {
                check(a.stream == b.stream, "complete reads differ", SIZES[j]);
                check(a.start == b.start, "start addresses differ", SIZES[j]);
            }
        }

    // The same bytes read from memory, as a download sends a checked file:
    // exactly what the file gave at the download's run size.
    for (size_t k = 0; k < std::size(SIZES); ++k) {
        if (SIZES[(pick + 1 + k) % std::size(SIZES)] != 1024)
            continue;
        const Outcome& disk = outcomes[k];
        // The file reads are done and checked: their diagnostic files go.
        std::remove("HEXDUMP.ERR");
        std::remove("HEXDUMP.TXT");
        const Outcome memory = read_file(content, 1024, false, true);
        check(memory.stream == disk.stream, "memory and file hand out different bytes", 1024);
        check(memory.error == disk.error && memory.errorline == disk.errorline,
              "memory and file differ in the error or its line", 1024);
        check(memory.start == disk.start, "memory and file differ in the start address", 1024);
    }
    return 0;
}
