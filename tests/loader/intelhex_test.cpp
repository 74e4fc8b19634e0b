// Intel HEX reader: runs, addresses, start address, progress, the format
// errors with their diagnostic files, and the capture limit. Every test runs
// in a fresh working directory of its own, where the diagnostic files land.
#include "loader/intelhex.h"

#include "support/hexgen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tvtest::hex_data;
using tvtest::hex_eof;
using tvtest::hex_record;
using tvtest::hex_segment;
using tvtest::hex_start;

namespace {

using Bytes = std::vector<uint8_t>;

// These texts are compared character for character with both Hexfile_error() and the contents of
// HEXDUMP.ERR, so a change of wording in the reader has to be made here as well.
const std::string MARK_ERROR = "Error in Intel Hex-file. Missing record mark (:)";
const std::string TYPE_ERROR = "Error in Intel Hex-file. Invalid record type";
const std::string ADDRESS_ERROR = "Error in Intel Hex-file. Record address less than expected address";
const std::string CHECKSUM_ERROR = "Error in Intel Hex-file. Record checksum wrong";
const std::string END_ERROR = "Unexpected end-of-file in Intel hex-file";
const std::string DIGIT_ERROR = "Error in Intel Hex-file. Invalid hex digit";

// Put into the address before each call. Finding it unchanged afterwards shows that the reader did
// not write an address when it handed out no bytes.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// n distinct bytes starting at `first`.
Bytes bytes(size_t n, uint8_t first)
{
    Bytes out(n);
    // The step of 7 is odd, so values repeat only after 256 bytes; longer blocks run through the
    // same cycle again. bytes(16, 0x10) gives 0x10, 0x17 and so on up to 0x79.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(first + i * 7);
    return out;
}

Bytes join(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The range from `from` to `from + n` must lie inside `b`; nothing here checks it. slice(A, 10, 6)
// is the tail of a 16-byte record after its first ten bytes.
Bytes slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// What one call of the reader left behind. The starting values of address and percent lie outside
// what a correct call reports, so a field that was not written stands out.
struct Result {
    uint32_t address = UNTOUCHED;
    Bytes data;
    int32_t percent = -1;
    int32_t eof = 0;
};

// A fresh working directory for each test; the reader is closed after it.
class HexReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Remembered before anything else changes, because TearDown goes back to it.
        previous_ = fs::current_path();
        // A new directory under the system's temporary folder (also on Windows).
        std::random_device random;
        // create_directory returns false when the name already exists, so a directory left by
        // another run is not reused and another random name is tried.
        for (int tries = 0; tries < 100 && dir_.empty(); ++tries) {
            const fs::path candidate = fs::temp_directory_path() / ("tervak-hex-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                dir_ = candidate;
        }
        ASSERT_FALSE(dir_.empty());
        // The reader uses bare file names for its diagnostic files, so the working directory
        // decides where they land.
        fs::current_path(dir_);
    }

    // The order matters: the file is closed and the directory left before it is removed, since
    // Windows removes neither an open file nor a current directory.
    void TearDown() override
    {
        Hexfile_close();
        fs::current_path(previous_);
        // With an error code passed in, a failed removal is ignored instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static void write(const std::string& name, const std::string& text)
    {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(tvtest::write_file(name, text));
    }

    // Writes the file and opens it.
    static void open(const std::string& text)
    {
        write("UNIT.HEX", text);
        ASSERT_EQ(Hexfile_open("UNIT.HEX"), 1);
    }

    // One call into a data area of exactly `max` bytes, so that a write past
    // it is caught.
    static Result read(uint16_t max, int32_t eof = 0)
    {
        Result r;
        // The end-of-file flag goes in as well as out, so a caller hands back the value from its
        // previous call.
        r.eof = eof;
        Bytes area(max, 0xEE);
        // Larger than any `max` used in these tests, so a reader that leaves the count unwritten
        // fails the check below.
        uint16_t count = 0xBEEF;
        Hexfile_read(&r.address, area.data(), max, &count, &r.percent, &r.eof);
        EXPECT_LE(count, max);
        // The copy stays inside the area even when the count was wrong, so the test reports the
        // bad count instead of reading past the end.
        r.data.assign(area.begin(), area.begin() + std::min<uint16_t>(count, max));
        return r;
    }

    // Calls until the end-of-file record or an error, as the sequencer does.
    static std::vector<Result> read_all(uint16_t max, size_t limit = 100000)
    {
        // The call that ends the loop is kept too, so the last entry is the one that met the end
        // record or the error. The limit stops a reader that never reports either.
        std::vector<Result> calls;
        int32_t eof = 0;
        while (calls.size() < limit) {
            calls.push_back(read(max, eof));
            eof = calls.back().eof;
            if (eof || Hexfile_error() != nullptr)
                break;
        }
        return calls;
    }

    static bool exists(const char* name) { return fs::exists(name); }
    static std::string contents(const char* name) { return tvtest::read_file(name); }

    fs::path previous_;
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Table of files: the calls they give, and how they end.

struct Call {
    // Compared only when bytes are expected. For an empty call the address must be left alone,
    // except in the call that ends in an error, where it is not checked.
    uint32_t address;  // UNTOUCHED when no byte is handed out
    Bytes data;
    int32_t eof;
};

// One file and the complete series of calls it must give for a fixed `max`. `start` is compared
// only for files that end without an error.
struct HexCase {
    std::string what;
    std::string file;
    uint16_t max;
    std::vector<Call> calls;
    std::optional<std::string> error;  // the format error that ends the file
    // Counts up to and including the character at which the error was found, so it pins down how
    // far the reader had got.
    size_t dumped = 0;                 // characters of the file in HEXDUMP.TXT
    uint32_t start = 0;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.what; }

const Bytes A = bytes(16, 0x10);
const Bytes B = bytes(16, 0x80);
const Bytes C = bytes(16, 0x33);
const std::string EOFREC = ":00000001FF";
// 1 + 2 + 4 + 2 characters. A record of n data bytes is 9 + 2n + 2 characters long without its
// line end, so 43 for the 16-byte blocks above.
const size_t HEADER = 9;  // mark, length, offset, type

std::vector<HexCase> hex_cases()
{
    std::vector<HexCase> cases;
    auto add = [&](HexCase c) { cases.push_back(std::move(c)); };

    add({"only the end record", EOFREC + "\r\n", 1024, {{UNTOUCHED, {}, 1}}, {}, 0, 0});
    // With nothing to read, the error comes on the first call and the dump is empty.
    add({"empty file", "", 1024, {{UNTOUCHED, {}, 0}}, END_ERROR, 0});

    const std::string a0 = hex_data(0x0000, A), b10 = hex_data(0x0010, B);
    // The first record covers 0x0000 to 0x000F, so the one at 0x0010 continues it and a single
    // call returns all 32 bytes.
    add({"two adjacent records make one run",
         a0 + "\r\n" + b10 + "\r\n" + EOFREC + "\r\n", 1024, {{0, join(A, B), 1}}, {}});

    const std::string b20 = hex_data(0x0020, B);
    // The run would go on at 0x0010 but the next record is at 0x0020. The first call returns
    // without it, and the second returns it and also meets the end record, hence eof 1.
    add({"a gap ends the run", a0 + "\r\n" + b20 + "\r\n" + EOFREC + "\r\n", 1024,
         {{0, A, 0}, {0x20, B, 1}}, {}});

    const std::string a10 = hex_data(0x0010, A), b08 = hex_data(0x0008, B);
    // After 16 bytes from 0x10 the next address expected is 0x20, and 0x08 lies below it. The
    // error is found once the header is read, so the dump ends there, before the data digits.
    add({"record below the run's end", a10 + "\r\n" + b08 + "\r\n" + EOFREC + "\r\n", 1024,
         {{UNTOUCHED, {}, 0}}, ADDRESS_ERROR, a10.size() + 2 + HEADER});

    // With room for 16 bytes the first call is full after one record. The next call has no
    // expected address yet, so the same record at 0x08 is accepted as the start of a new run.
    add({"record below, but first of its call", a10 + "\r\n" + b08 + "\r\n" + EOFREC + "\r\n", 16,
         {{0x10, A, 0}, {0x08, B, 0}, {UNTOUCHED, {}, 1}}, {}});

    // Sixteen bytes with room for ten come out as ten and six. The second piece starts at address
    // 10, in the middle of the record.
    add({"record split over max", a0 + "\r\n" + EOFREC + "\r\n", 10,
         {{0, slice(A, 0, 10), 0}, {10, slice(A, 10, 6), 1}}, {}});

    std::string bad_sum = a0;
    bad_sum[bad_sum.size() - 1] = bad_sum.back() == '0' ? '1' : '0';
    // The first ten bytes are handed out before the checksum is reached. The call that reads the
    // rest fails and hands out none of the remaining six.
    add({"checksum of a split record tested with its last byte", bad_sum + "\r\n" + EOFREC, 10,
         {{0, slice(A, 0, 10), 0}, {UNTOUCHED, {}, 0}}, CHECKSUM_ERROR, bad_sum.size()});

    std::string bad_b10 = b10;
    bad_b10[bad_b10.size() - 1] = bad_b10.back() == '0' ? '1' : '0';
    // The good bytes of the first record are lost to the caller too, because a call that ends in
    // an error returns nothing at all.
    add({"error after bytes placed in the same call hands out nothing",
         a0 + "\r\n" + bad_b10 + "\r\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, CHECKSUM_ERROR,
         a0.size() + 2 + bad_b10.size()});

    // The 48 bytes come out as 10, 10, 10, 10 and 8. The pieces at 10 and 30 each join the end of
    // one record to the start of the next.
    add({"three records split over max into runs of 10",
         a0 + "\n" + b10 + "\n" + hex_data(0x0020, C) + "\n" + EOFREC + "\n", 10,
         {{0, slice(A, 0, 10), 0},
          {10, join(slice(A, 10, 6), slice(B, 0, 4)), 0},
          {20, slice(B, 4, 10), 0},
          {30, join(slice(B, 14, 2), slice(C, 0, 8)), 0},
          {40, slice(C, 8, 8), 1}},
         {}});

    // The first call still has room for 4 bytes, but a run must be contiguous, so the record at
    // 0x40 waits for the next call.
    add({"record after a gap begins the next call",
         a0 + "\n" + hex_data(0x0040, B) + "\n" + EOFREC + "\n", 20,
         {{0, A, 0}, {0x40, B, 1}}, {}});

    // The segment value 0x1000 is multiplied by 16, which puts offset 0 at 0x10000.
    add({"segment record", ":020000021000EC\r\n" + hex_data(0x0000, A) + "\r\n" + EOFREC, 1024,
         {{0x10000, A, 1}}, {}});

    // The first record ends at 0xFFFF, and segment 0x1000 with offset 0 is 0x10000, the very next
    // address. The start record in between does not break the run either.
    add({"run goes on across a segment record",
         hex_data(0xFFF0, A) + "\n" + hex_segment(0x1000) + "\n" + hex_data(0x0000, B) + "\n" +
             hex_start(0x1234, 0x5678) + "\n" + hex_data(0x0010, C) + "\n" + EOFREC,
         1024, {{0xFFF0, join(join(A, B), C), 1}}, {}, 0, 0x12345678});

    // The first word goes into the upper half and the second into the lower: 0x8000 and 0x0100
    // give 0x80000100, not a linear address.
    add({"start segment address packed as CS:IP",
         hex_data(0x0000, A) + "\r\n:040000038000010078\r\n" + EOFREC + "\r\n", 1024, {{0, A, 1}}, {}, 0,
         0x80000100});

    add({"the last start record counts",
         hex_start(0x1111, 0x2222) + "\n" + hex_start(0xFFFF, 0x000F) + "\n" + EOFREC, 1024,
         {{UNTOUCHED, {}, 1}}, {}, 0, 0xFFFF000F});

    // The length says 0, yet the two bytes 0x0100 are read as the segment, so the data lands at
    // 0x1000.
    add({"length byte unused by a segment record", ":000000020100FD\n" + hex_data(0, A) + "\n" + EOFREC,
         1024, {{0x1000, A, 1}}, {}});

    // The length says 1 but the checksum is expected straight after the type, with no data byte
    // before it.
    add({"length byte unused by the end record", hex_data(0, A) + "\n:01000001FE", 1024, {{0, A, 1}}, {}});

    // Its address 0 lies below the expected 0x20, which would be an address error for a record
    // with data. Without data it neither fails nor ends the run.
    add({"empty data record is accepted and not looked at",
         hex_data(0x0010, A) + "\n" + hex_data(0x0000, {}) + "\n" + hex_data(0x0020, B) + "\n" + EOFREC,
         1024, {{0x10, join(A, B), 1}}, {}});

    const std::string type4 = ":020000040001F9";
    // Type 04 is refused as soon as its header is read. The bytes of the first record, placed in
    // the same call, are dropped with it.
    add({"extended linear address record", hex_data(0, A) + "\n" + type4 + "\n" + EOFREC, 1024,
         {{UNTOUCHED, {}, 0}}, TYPE_ERROR, a0.size() + 1 + HEADER});

    const std::string type5 = hex_record(0x05, 0, {0, 0, 1, 0});
    add({"start linear address record", type5 + "\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, TYPE_ERROR,
         HEADER});

    // Carriage returns, line feeds and spaces are skipped wherever a record mark is expected,
    // including before the first record.
    add({"line ends, blank lines and spaces between records",
         "\n \r\n" + a0 + "\r\n\r\n   " + b10 + "\n\r  \n" + EOFREC + "\r\n", 1024, {{0, join(A, B), 1}},
         {}});

    // Other white space is not skipped. The two extra characters in the dump are the line feed and
    // the tab itself.
    add({"tab before a record mark", a0 + "\n\t" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, MARK_ERROR,
         a0.size() + 2});

    add({"form feed before a record mark", "\f" + a0, 1024, {{UNTOUCHED, {}, 0}}, MARK_ERROR, 1});

    add({"upper-case digits", ":011000001AD5\n" + EOFREC, 1024, {{0x1000, {0x1A}, 1}}, {}});
    add({"lower-case digits", ":011000001ad5\n" + EOFREC, 1024, {{0x1000, {0x1A}, 1}}, {}});
    // The digits spell address 0x10AB and data C0 FF EE DA. The bytes before the checksum add up
    // to 0x46 in the low byte, and 0x46 plus 0xBA is 0 modulo 256.
    add({"mixed-case digits", ":0410Ab00c0fFeEdABa\n" + EOFREC, 1024,
         {{0x10AB, {0xC0, 0xFF, 0xEE, 0xDA}, 1}}, {}});
    // Eight lower-case bytes that a decoder off by 0x20 per byte would take
    // as 0x3A each, with a checksum that still adds up.
    add({"eight lower-case bytes decode to their values", ":080000001a1a1a1a1a1a1a1a28\n" + EOFREC, 1024,
         {{0, Bytes(8, 0x1A), 1}}, {}});

    add({"letter beyond F in the data", ":01100000G1D5\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, DIGIT_ERROR,
         HEADER + 1});
    // The space is the sixth character. Spaces are skipped between records only; inside one they
    // count as a bad digit.
    add({"space inside a record", ":0110 00001AD5\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, DIGIT_ERROR, 6});
    add({"line end inside a record", ":01100000\n1AD5\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, DIGIT_ERROR,
         HEADER + 1});
    add({"non-digit in the checksum", ":011000001AD:\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}}, DIGIT_ERROR,
         13});
    // The character at index 20 is replaced, so 21 characters of the second record are consumed.
    // The good first record is dropped with the failed call.
    add({"non-digit after bytes of the same call",
         a0 + "\n" + b10.substr(0, 20) + "x" + b10.substr(21) + "\n" + EOFREC, 1024, {{UNTOUCHED, {}, 0}},
         DIGIT_ERROR, a0.size() + 1 + 21});

    // Both line ends are consumed in the search for another record, hence the 4 extra characters
    // in the dump.
    add({"no end record", a0 + "\r\n" + b10 + "\r\n", 1024, {{UNTOUCHED, {}, 0}}, END_ERROR,
         a0.size() + b10.size() + 4});
    add({"file ends inside a record", a0 + "\r\n" + b10.substr(0, 30), 1024, {{UNTOUCHED, {}, 0}},
         END_ERROR, a0.size() + 2 + 30});
    // With room for 16 bytes the first call is complete before the cut record is looked at, so its
    // data survives. The 8 further characters are the line feed and the seven that follow.
    add({"file ends inside the end record", a0 + "\n:000000", 16, {{0, A, 0}, {UNTOUCHED, {}, 0}}, END_ERROR,
         a0.size() + 8});

    std::string bad_end = EOFREC;
    bad_end.back() = 'E';
    // The end record counts only once its checksum holds, so eof stays 0 and the file ends in an
    // error.
    add({"end record with a wrong checksum", a0 + "\n" + bad_end + "\n", 16,
         {{0, A, 0}, {UNTOUCHED, {}, 0}}, CHECKSUM_ERROR, a0.size() + 1 + bad_end.size()});

    // Reading stops at the checksum of the end record, so neither the tab nor the stray mark
    // behind it raises an error.
    add({"characters after the end record are never read",
         a0 + "\r\n" + EOFREC + "\r\n\tgarbage :zz\x01\x02", 1024, {{0, A, 1}}, {}});

    return cases;
}

// "checksum wrong on line 12" -> "ChecksumWrongOnLine12".
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    // GoogleTest accepts only letters, digits and underscores in these names and needs them to be
    // unique, so two descriptions that differ only in punctuation would clash.
    std::string name;
    bool upper = true;
    for (char c : info.param.what) {
        // The cast is needed because the character functions are undefined for negative values,
        // which a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

class HexFiles : public HexReader, public ::testing::WithParamInterface<HexCase> {};

// Makes exactly the listed calls, feeding each eof into the next, and then checks how the file
// ended. A failed file must leave both diagnostic files behind, a good one neither.
TEST_P(HexFiles, GiveTheirRunsAndEnd)
{
    const HexCase& c = GetParam();
    open(c.file);
    int32_t eof = 0;
    for (size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const Call& want = c.calls[i];
        const Result got = read(c.max, eof);
        eof = got.eof;
        EXPECT_EQ(got.data, want.data);
        EXPECT_EQ(got.eof, want.eof);
        if (!want.data.empty()) {
            // Three situations: with bytes the address must match, without bytes it must be
            // untouched, and in the last call of a failing file it is left open.
            EXPECT_EQ(got.address, want.address);
        } else if (!c.error || i + 1 < c.calls.size()) {
            EXPECT_EQ(got.address, UNTOUCHED);
        }
        EXPECT_GE(got.percent, 0);
        EXPECT_LE(got.percent, 100);
        if (got.eof) {
            EXPECT_EQ(got.percent, 100);
        }
    }

    if (c.error) {
        ASSERT_NE(Hexfile_error(), nullptr);
        EXPECT_EQ(std::string(Hexfile_error()), *c.error);
        ASSERT_TRUE(exists("HEXDUMP.ERR"));
        ASSERT_TRUE(exists("HEXDUMP.TXT"));
        EXPECT_EQ(contents("HEXDUMP.ERR"), *c.error);
        EXPECT_EQ(contents("HEXDUMP.TXT"), c.file.substr(0, c.dumped));
        EXPECT_EQ(Hexdump_count(), 0) << "the capture is emptied after the dump";
        // Nothing more comes out of the file.
        const Result after = read(c.max, eof);
        EXPECT_TRUE(after.data.empty());
        EXPECT_EQ(after.eof, 0);
    } else {
        EXPECT_EQ(Hexfile_error(), nullptr);
        EXPECT_FALSE(exists("HEXDUMP.ERR"));
        EXPECT_FALSE(exists("HEXDUMP.TXT"));
        EXPECT_EQ(Hexfile_startaddr(), c.start);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HexFiles, ::testing::ValuesIn(hex_cases()), case_name<HexCase>);

// ---------------------------------------------------------------------------
// Progress.

struct Progress {
    // Filled with spaces, which the reader skips but still counts as consumed.
    size_t before;  // characters before the first record
    size_t length;  // whole file
    int32_t percent;
};

void PrintTo(const Progress& p, std::ostream* os)
{
    *os << p.before << " characters, then a record, in " << p.length;
}

class HexProgress : public HexReader, public ::testing::WithParamInterface<Progress> {};

TEST_P(HexProgress, CountsTheCharactersConsumed)
{
    const Progress& p = GetParam();
    const std::string record = hex_data(0, A);
    std::string file = std::string(p.before, ' ') + record;
    // The record has to fit before the padding is computed, since the subtraction below is
    // unsigned and would wrap.
    ASSERT_LE(file.size(), p.length);
    file += std::string(p.length - file.size(), '\n');
    open(file);
    // One record of 16 bytes: the call ends after its checksum.
    const Result r = read(16);
    EXPECT_EQ(r.data, A);
    EXPECT_EQ(r.percent, p.percent);
}

// The record is 43 characters long and the result is rounded down: 207 + 43 of 1000 is 25, 43 of
// 44 is 97, 43 of 4300 is 1 and 43 of 4301 is 0. In the 43-character file 100 is reached without
// an end record.
INSTANTIATE_TEST_SUITE_P(Fixtures, HexProgress,
                         ::testing::Values(Progress{207, 1000, 25}, Progress{956, 1000, 99},
                                           Progress{0, 43, 100}, Progress{0, 44, 97},
                                           Progress{10000, 20086, 50}, Progress{0, 4300, 1},
                                           Progress{0, 4301, 0}),
                         [](const ::testing::TestParamInfo<Progress>& info) {
                             return "Before" + std::to_string(info.param.before) + "Of" +
                                    std::to_string(info.param.length);
                         });

TEST_F(HexReader, ProgressFollowsEveryCallAcrossBufferRefills)
{
    // 600 lines of 45 characters: the file spans three buffer fills.
    std::string file;
    const int lines = 600;
    for (int k = 0; k < lines; ++k)
        file += hex_data(static_cast<uint16_t>(k * 16), bytes(16, static_cast<uint8_t>(k))) + "\r\n";
    file += EOFREC + "\r\n";
    // Guards the premise of the test: 600 times 45 plus 13 gives 27013 characters, which must be
    // more than two buffers.
    ASSERT_GT(file.size(), 2u * HEX_BUFSIZE);
    open(file);

    int32_t eof = 0;
    for (int k = 0; k < lines; ++k) {
        const Result r = read(16, eof);
        ASSERT_EQ(r.data, bytes(16, static_cast<uint8_t>(k))) << k;
        EXPECT_EQ(r.address, static_cast<uint32_t>(k * 16));
        // Each earlier line counts with its line end, the current one without, because a full call
        // stops after the checksum. For k = 300 that is 13543 of 27013 characters, or 50 percent.
        const int64_t consumed = 45 * k + 43;
        EXPECT_EQ(r.percent, static_cast<int32_t>(consumed * 100 / static_cast<int64_t>(file.size()))) << k;
        eof = r.eof;
    }
    // The last data call was full and stopped before the end record, so one more call is needed to
    // find it, and it returns no bytes.
    const Result last = read(16, eof);
    EXPECT_TRUE(last.data.empty());
    EXPECT_EQ(last.eof, 1);
    EXPECT_EQ(last.percent, 100);
}

// ---------------------------------------------------------------------------
// Whole files: runs against the image they were made from.

// The calls a reader must give for `image` with `max`: each contiguous run
// in pieces of at most `max` bytes.
std::vector<std::pair<uint32_t, Bytes>> pieces(const tvtest::Image& image, uint16_t max)
{
    // A run of 24 bytes at 0x100 with `max` 10 becomes pieces at 0x100, 0x10A and 0x114 of 10, 10
    // and 4 bytes. No piece spans two runs, even when there is room left.
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& [address, run] : tvtest::runs_of(image))
        for (size_t at = 0; at < run.size(); at += max)
            out.emplace_back(address + at, slice(run, at, std::min<size_t>(max, run.size() - at)));
    return out;
}

void expect_runs(const std::vector<Result>& calls, const std::vector<std::pair<uint32_t, Bytes>>& want)
{
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().eof, 1);
    EXPECT_EQ(Hexfile_error(), nullptr);
    size_t k = 0;
    for (const Result& r : calls) {
        if (r.data.empty()) {
            // Compares addresses of elements, so the loop has to go by reference. An empty call
            // appears when the last piece filled its call exactly and the end record was left for
            // another.
            EXPECT_EQ(&r, &calls.back()) << "only the end record gives an empty call";
            continue;
        }
        ASSERT_LT(k, want.size());
        EXPECT_EQ(r.address, want[k].first) << k;
        EXPECT_EQ(r.data, want[k].second) << k;
        ++k;
    }
    // Catches pieces that never came out; the loop alone only notices wrong or surplus ones.
    EXPECT_EQ(k, want.size());
}

TEST_F(HexReader, FirmwareImagesComeOutAsTheirRuns)
{
    // The sizes are mixed so that records fit whole into a call, fill it exactly, or have to be
    // split over several. 255 is the largest length that a record's two-digit length field can
    // hold.
    for (uint16_t max : {1024, 255, 10}) {
        for (int record_bytes : {16, 32, 255}) {
            SCOPED_TRACE("max " + std::to_string(max) + ", records of " + std::to_string(record_bytes));
            const tvtest::Image image = tvtest::firmware_image(7u + record_bytes, 0x80000, 24000, 6);
            tvtest::HexOptions options;
            options.record_bytes = record_bytes;
            open(tvtest::make_hex(image, options));
            expect_runs(read_all(max), pieces(image, max));
            EXPECT_EQ(Hexfile_startaddr(), 0x80000100u);
        }
    }
}

// Files written by srec_cat and objcopy, not by us.
TEST_F(HexReader, ReadsFilesWrittenByOtherTools)
{
#ifdef _WIN32
    GTEST_SKIP() << "srec_cat and objcopy are run on the Linux side";
#endif
    // The low block starts 16 bytes below 0x90000 and runs across it, so one run has to continue
    // over a change of segment. The high block lies apart and makes a second run.
    Bytes low = bytes(3000, 1), high = bytes(777, 200);
    write("low.bin", std::string(low.begin(), low.end()));
    write("high.bin", std::string(high.begin(), high.end()));

    tvtest::Image image;
    for (size_t i = 0; i < low.size(); ++i)
        image[0x8FFF0 + i] = low[i];
    for (size_t i = 0; i < high.size(); ++i)
        image[0xA0000 + i] = high[i];

    // The address length of 3 makes srec_cat write segment records; the linear ones it could write
    // instead are refused by this reader as an invalid type.
    ASSERT_EQ(std::system("srec_cat low.bin -binary -offset 0x8FFF0 high.bin -binary -offset 0xA0000 "
                          "-o srec.hex -intel -address-length=3 -output-block-size=32 "
                          "-execution-start-address=0x80000100 2>/dev/null"),
              0);
    ASSERT_EQ(Hexfile_open("srec.hex"), 1);
    expect_runs(read_all(1024), pieces(image, 1024));
    EXPECT_EQ(Hexfile_startaddr(), 0x80000100u);

    tvtest::Image low_only;
    for (size_t i = 0; i < low.size(); ++i)
        low_only[0x8FFF0 + i] = low[i];
    // The start address is not compared for this file, because no start address is given to
    // objcopy.
    ASSERT_EQ(std::system("objcopy -I binary -O ihex --change-addresses 0x8FFF0 low.bin objcopy.hex"), 0);
    ASSERT_EQ(Hexfile_open("objcopy.hex"), 1);
    expect_runs(read_all(1024), pieces(low_only, 1024));
}

// ---------------------------------------------------------------------------
// Opening, closing, reopening.

TEST_F(HexReader, MissingFileIsNotOpenedAndNothingIsWritten)
{
    // Cleared first, so that the ENOENT below must come from the failed open.
    errno = 0;
    EXPECT_EQ(Hexfile_open("RAX.HEX"), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Hexfile_error(), nullptr);
    EXPECT_FALSE(exists("HEXDUMP.ERR"));
    EXPECT_FALSE(exists("HEXDUMP.TXT"));
}

TEST_F(HexReader, FailedReadIsTheUnexpectedEndOfTheFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "a directory does not open as a file on Windows";
#endif
    // A directory opens for reading, but reading it fails.
    fs::create_directory("SEV.HEX");
    ASSERT_EQ(Hexfile_open("SEV.HEX"), 1);
    const Result r = read(1024);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.eof, 0);
    ASSERT_NE(Hexfile_error(), nullptr);
    EXPECT_EQ(std::string(Hexfile_error()), END_ERROR);
    EXPECT_EQ(contents("HEXDUMP.ERR"), END_ERROR);
    // The read failed before any character was consumed, so the dump is created but stays empty.
    EXPECT_EQ(contents("HEXDUMP.TXT"), "");
}

TEST_F(HexReader, OpenStartsAfreshWhileAnotherFileIsOpen)
{
    // The start record is accepted, then data at 0 follows data at 0x40, which is an address
    // error. That leaves an error, a start address and an open file for the next open to clear.
    write("BAD.HEX", hex_start(0x1234, 0x5678) + "\n" + hex_data(0x40, A) + "\n" + hex_data(0, B) + "\n");
    ASSERT_EQ(Hexfile_open("BAD.HEX"), 1);
    EXPECT_TRUE(read(1024).data.empty());
    ASSERT_NE(Hexfile_error(), nullptr);

    write("GOOD.HEX", hex_data(0x0100, B) + "\n" + EOFREC);
    ASSERT_EQ(Hexfile_open("GOOD.HEX"), 1);
    EXPECT_EQ(Hexfile_error(), nullptr);
    EXPECT_EQ(Hexdump_count(), 0);
    EXPECT_EQ(Hexfile_startaddr(), 0u);
    const Result r = read(1024);
    EXPECT_EQ(r.address, 0x100u);
    EXPECT_EQ(r.data, B);
    EXPECT_EQ(r.eof, 1);

    // Reopened in the middle of a record: the new file starts from its top.
    write("TWO.HEX", hex_data(0, A) + "\n" + EOFREC);
    ASSERT_EQ(Hexfile_open("TWO.HEX"), 1);
    // Stops with eleven bytes of the record still to come, a state that must not leak into the
    // file opened next.
    EXPECT_EQ(read(5).data, slice(A, 0, 5));
    ASSERT_EQ(Hexfile_open("TWO.HEX"), 1);
    const Result again = read(1024);
    EXPECT_EQ(again.address, 0u);
    EXPECT_EQ(again.data, A);
}

TEST_F(HexReader, CloseEmptiesTheCaptureAndKeepsTheErrorText)
{
    open(hex_data(0, A) + "\n" + hex_data(0x20, B) + "\n");
    // The gap ends the run before the end of the file is reached, so there is no error yet and the
    // capture holds what was consumed.
    EXPECT_EQ(read(1024).data, A);
    EXPECT_GT(Hexdump_count(), 0);
    Hexfile_close();
    EXPECT_EQ(Hexdump_count(), 0);
    EXPECT_EQ(Hexfile_error(), nullptr);

    // A single wrong character gives an error at once, whose text must still be readable after the
    // close.
    open("x");
    read(1024);
    Hexfile_close();
    ASSERT_NE(Hexfile_error(), nullptr);
    EXPECT_EQ(std::string(Hexfile_error()), MARK_ERROR);
}

TEST_F(HexReader, ALaterFilesDumpHoldsNoneOfAnEarlierFilesCharacters)
{
    // The capture area is kept from file to file: what a long first file
    // left in it must not show through a shorter second one's dump.
    std::string longer;
    // 512 records of 16 bytes, 0x20 apart. The gaps make each record a run of its own, so the loop
    // below needs one call for each of them.
    for (uint16_t at = 0; at < 0x4000; at += 0x20)
        longer += hex_data(at, A) + "\n";
    open(longer + EOFREC);
    // All the work is done in the loop header. It ends with the call that returns the last run
    // together with eof.
    for (Result r = read(1024); r.eof == 0 && !r.data.empty(); r = read(1024)) {
    }
    ASSERT_EQ(Hexfile_error(), nullptr);
    EXPECT_EQ(Hexdump_count(), static_cast<int32_t>(longer.size() + EOFREC.size()));
    Hexfile_close();

    open(hex_data(0, B) + "\n:0000000");
    read(1024);
    // With room for 1024 bytes the first call already runs into the cut end record and fails. This
    // second call must leave the dump as it is.
    read(1024);
    ASSERT_NE(Hexfile_error(), nullptr);
    EXPECT_EQ(contents("HEXDUMP.TXT"), hex_data(0, B) + "\n:0000000");
}

TEST_F(HexReader, CaptureHoldsExactlyTheCharactersConsumed)
{
    // Includes the blank line at the top, as skipped characters are captured too, and stops at the
    // end record's checksum.
    const std::string text = "\r\n" + hex_data(0, A) + "\r\n" + EOFREC;
    open(text + "\r\n:this is never read");
    EXPECT_EQ(Hexdump_count(), 0) << "nothing is consumed by opening";
    EXPECT_EQ(read(1024).eof, 1);
    EXPECT_EQ(Hexdump_count(), static_cast<int32_t>(text.size()));
}

// ---------------------------------------------------------------------------
// Diagnostic files.

TEST_F(HexReader, DiagnosticFilesReplaceEarlierOnes)
{
    // Both old files are far longer than the new contents, so leftovers of a file that was only
    // partly overwritten would show.
    write("HEXDUMP.ERR", std::string(500, 'E'));
    write("HEXDUMP.TXT", std::string(500, 'T'));
    open(":0000000");
    read(1024);
    EXPECT_EQ(contents("HEXDUMP.ERR"), END_ERROR);
    EXPECT_EQ(contents("HEXDUMP.TXT"), ":0000000");
}

TEST_F(HexReader, OneDiagnosticFileThatCannotBeCreatedDoesNotStopTheOther)
{
    const std::string file = hex_data(0, A) + "\n\t";
    // A directory with the file's name makes creating that file fail. The second half of the test
    // swaps the roles of the two names.
    fs::create_directory("HEXDUMP.ERR");
    open(file);
    read(1024);
    EXPECT_EQ(std::string(Hexfile_error()), MARK_ERROR);
    EXPECT_EQ(contents("HEXDUMP.TXT"), file);

    fs::remove("HEXDUMP.ERR");
    fs::remove("HEXDUMP.TXT");
    fs::create_directory("HEXDUMP.TXT");
    open(file);
    read(1024);
    EXPECT_EQ(contents("HEXDUMP.ERR"), MARK_ERROR);
    // The capture is emptied even though its contents could not be written anywhere.
    EXPECT_EQ(Hexdump_count(), 0);
}

// The capture stops at its size: a malformed file of more than 2,000,000
// characters leaves its first 2,000,000 in HEXDUMP.TXT, and everything
// before the error is still handed out on the way.
TEST_F(HexReader, CaptureStopsAtItsLimit)
{
    std::string file;
    Bytes all;
    // 50000 lines of 44 characters are 2,200,000 characters before the segment records are added,
    // which is beyond the capture limit.
    const int records = 50000;
    for (int k = 0; k < records; ++k) {
        // 4096 records of 16 bytes fill one 64 KiB segment. Each new segment value is 0x1000
        // higher, which is 0x10000 in address, so the whole file is one contiguous run from 0.
        if (k % 4096 == 0)
            file += hex_segment(static_cast<uint16_t>(k / 4096 * 0x1000)) + "\n";
        const Bytes data = bytes(16, static_cast<uint8_t>(k * 3));
        file += hex_data(static_cast<uint16_t>(k % 4096 * 16), data) + "\n";
        all.insert(all.end(), data.begin(), data.end());
    }
    ASSERT_GT(file.size(), static_cast<size_t>(HEX_CAPTURE));
    open(file);

    Bytes got;
    int32_t eof = 0;
    bool at_limit_before_error = false;
    while (Hexfile_error() == nullptr && !eof) {
        const Result r = read(1024, eof);
        if (!r.data.empty()) {
            // The run starts at 0 and has no gaps, so the next address equals the number of bytes
            // received so far.
            EXPECT_EQ(r.address, got.size());
        }
        got.insert(got.end(), r.data.begin(), r.data.end());
        eof = r.eof;
        // Noted during the loop, because the capture is emptied once the error has been dumped and
        // would read 0 afterwards.
        at_limit_before_error |= Hexdump_count() == HEX_CAPTURE;
        ASSERT_LE(Hexdump_count(), HEX_CAPTURE);
    }
    EXPECT_TRUE(at_limit_before_error);
    // Every full call came out; the call that ran into the end of the file
    // is dropped whole.
    ASSERT_NE(all.size() % 1024, 0u);
    // 800000 bytes are 781 full calls and 256 bytes more, so 799744 bytes are expected.
    all.resize(all.size() / 1024 * 1024);
    EXPECT_TRUE(got == all);
    EXPECT_EQ(std::string(Hexfile_error()), END_ERROR);
    const std::string dumped = contents("HEXDUMP.TXT");
    EXPECT_EQ(dumped.size(), static_cast<size_t>(HEX_CAPTURE));
    // Compared as a plain condition, so a failure does not print two texts of 2,000,000
    // characters.
    EXPECT_TRUE(dumped == file.substr(0, HEX_CAPTURE));
}

// Whole records are decoded in one go where they lie inside the buffer, and
// character by character where they cross its end or go wrong: a flaw at any
// character, near the start and around the first refill, is found at that
// character (or, for a changed data digit, at its record's checksum), with
// the same text, line and capture, whatever the run size, and every byte
// handed out before it is the file's own.
TEST_F(HexReader, AFlawAnywhereIsFoundAtItsCharacter)
{
    std::string file;
    std::vector<size_t> line_start;
    // Each line is 9 + 64 + 2 characters and a two-character line end, 77 in all, so the 300 lines
    // take 23100 characters.
    for (int k = 0; k < 300; ++k) {
        line_start.push_back(file.size());
        file += hex_data(static_cast<uint16_t>(k * 32), bytes(32, static_cast<uint8_t>(k))) + "\r\n";
    }
    file += EOFREC + "\r\n";
    ASSERT_GT(file.size(), 2u * HEX_BUFSIZE);

    std::vector<size_t> positions;
    // Eighty characters cover the whole first line and the start of the second. The other group
    // reaches 80 to either side of the first buffer's end, more than a full line each way.
    for (size_t p = 0; p < 80; ++p)
        positions.push_back(p);
    for (size_t p = HEX_BUFSIZE - 80; p < HEX_BUFSIZE + 80; ++p)
        positions.push_back(p);
    for (size_t p : positions) {
        const char was = file[p];
        // Counts the line feeds before `p`, so a line feed at `p` itself still belongs to the line
        // it ends. The result counts from 0, while the reader's line numbers count from 1.
        const size_t line = static_cast<size_t>(std::count(file.begin(), file.begin() + static_cast<long>(p), '\n'));
        const size_t in_line = p - line_start[line];
        std::vector<std::pair<char, std::string>> flaws;
        // An `x` in place of a mark or a line end stands where the reader looks for the next
        // record, so it is reported as a missing mark and not as a bad digit.
        if (was == ':' || was == '\r' || was == '\n') {
            flaws.push_back({'x', MARK_ERROR});
        } else {
            flaws.push_back({'G', DIGIT_ERROR});
            // Indexes 9 to 72 of a line are its 64 data digits. Changed header digits are not
            // tried as valid digits, because a different length, address or type could lead to
            // another error.
            if (in_line >= 9 && in_line < 9 + 64)  // a data digit: the sum finds it
                flaws.push_back({was == '0' ? '1' : '0', CHECKSUM_ERROR});
        }
        for (const auto& [ch, error] : flaws) {
            std::string bad = file;
            bad[p] = ch;
            // A changed data digit is still a valid one, so the flaw shows only at the last
            // checksum digit, index 74 of the line. Other flaws are found where they stand.
            const size_t found = error == CHECKSUM_ERROR ? line_start[line] + 9 + 64 + 1 : p;
            // With 1024 a call takes many whole records; with 7 each record is split, so both ways
            // of decoding meet the flaw.
            for (uint16_t max : {1024, 7}) {
                SCOPED_TRACE("'" + std::string(1, ch) + "' at " + std::to_string(p) + ", max " + std::to_string(max));
                open(bad);
                const std::vector<Result> calls = read_all(max);
                ASSERT_NE(Hexfile_error(), nullptr);
                EXPECT_EQ(Hexfile_error(), error);
                EXPECT_EQ(Hexfile_errorline(), static_cast<int32_t>(line) + 1);
                EXPECT_EQ(contents("HEXDUMP.ERR"), error);
                EXPECT_TRUE(contents("HEXDUMP.TXT") == bad.substr(0, found + 1));
                // A record is tested by its sum only once its last byte is
                // handed out: short runs give out its first bytes before.
                const bool sum_flaw = error == CHECKSUM_ERROR;
                const uint32_t record = static_cast<uint32_t>(line * 32);
                // Two digits make a byte: index 12 of a line gives (12 - 9) / 2 = 1, the second
                // data byte. Raising the index to at least 9 keeps the unsigned subtraction from
                // wrapping for header characters.
                const uint32_t flawed = record + static_cast<uint32_t>(std::max<size_t>(in_line, 9) - 9) / 2;
                // Bytes before the flaw may come out; none at or after it.
                const uint32_t limit = sum_flaw ? record + 32 : in_line < 9 ? record : std::min(flawed, record + 32);
                for (const Result& r : calls)
                    for (size_t k = 0; k < r.data.size(); ++k) {
                        const uint32_t at = r.address + static_cast<uint32_t>(k);
                        ASSERT_LT(at, limit);
                        // The byte with the changed digit may come out before the sum is tested,
                        // and then it rightly differs from the original. Other bytes must match,
                        // found by record number at / 32 and position at % 32.
                        if (!(sum_flaw && at == flawed)) {
                            ASSERT_EQ(r.data[k], bytes(32, static_cast<uint8_t>(at / 32))[at % 32]) << at;
                        }
                    }
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The line of an error, and a reader told to write no diagnostic files.

struct LineCase {
    std::string what;
    std::string file;
    std::string error;
    // Counted from 1.
    int32_t line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// `n` good data records, one a line, each ended by `end`.
std::string good_lines(int n, const std::string& end = "\r\n")
{
    std::string text;
    // The addresses follow on from each other, so the lines form one run. The offset has 16 bits,
    // so this holds for up to 4096 lines.
    for (int i = 0; i < n; ++i)
        text += hex_data(static_cast<uint16_t>(i * 16), A) + end;
    return text;
}

std::string with_bad_sum(std::string record)
{
    // The replacement is again a valid digit, so the record fails by its checksum and not by a bad
    // digit.
    record.back() = record.back() == '0' ? '1' : '0';
    return record;
}

std::vector<LineCase> line_cases()
{
    // Its address lies above that of the good lines it follows, which end at 0xB0 at the most, so
    // it starts a new run and cannot fail as an address error.
    const std::string bad = with_bad_sum(hex_data(0x0B00, B));
    // The line number is one more than the line feeds before the error, and carriage returns do
    // not count. A file that simply ends reports its last line: 9 after nine ended lines, 3 when
    // the third has no line end, and 1 when empty.
    return {
        {"checksum wrong on line 12", good_lines(11) + bad + "\r\n" + EOFREC + "\r\n", CHECKSUM_ERROR, 12},
        {"line feeds alone", good_lines(4, "\n") + bad + "\n", CHECKSUM_ERROR, 5},
        {"blank lines count", "\r\n\n" + good_lines(2) + "\n\n" + bad + "\r\n", CHECKSUM_ERROR, 7},
        {"a tab at the start of line 3", good_lines(2) + "\t" + EOFREC + "\r\n", MARK_ERROR, 3},
        {"a type-04 record", good_lines(5) + hex_record(4, 0, {0, 1}) + "\r\n", TYPE_ERROR, 6},
        {"an address below the run", hex_data(0x10, A) + "\n" + hex_data(0x08, B) + "\n", ADDRESS_ERROR, 2},
        {"a record cut short at its line end", good_lines(3) + ":10003000\r\n" + EOFREC, DIGIT_ERROR, 4},
        {"no end record: the last line", good_lines(9), END_ERROR, 9},
        {"no end record and no last line end", good_lines(2) + hex_data(0x20, C), END_ERROR, 3},
        {"an empty file", "", END_ERROR, 1},
        // 700 lines of 45 characters: the error lies three buffers in.
        {"past several buffer refills", good_lines(700) + with_bad_sum(hex_data(700 * 16, B)) + "\r\n",
         CHECKSUM_ERROR, 701},
        // The error record's mark is the first character of a fresh buffer.
        {"at the first character of a buffer",
         std::string(HEX_BUFSIZE - 1, '\n') + "x", MARK_ERROR, HEX_BUFSIZE},
        {"at the last character of a buffer",
         std::string(HEX_BUFSIZE - 1, '\n') + "x\n", MARK_ERROR, HEX_BUFSIZE},
    };
}

class HexErrorLines : public HexReader, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HexErrorLines, NameTheLineOfTheFileWhereTheErrorWasFound)
{
    const LineCase& c = GetParam();
    open(c.file);
    // Several calls may be needed to reach the error, because good lines before a gap are handed
    // out first.
    read_all(1024);
    ASSERT_NE(Hexfile_error(), nullptr);
    EXPECT_EQ(Hexfile_error(), c.error);
    EXPECT_EQ(Hexfile_errorline(), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexErrorLines, ::testing::ValuesIn(line_cases()), case_name<LineCase>);

TEST_F(HexReader, AGoodFileHasNoErrorLineAndAReopenedOneStartsCountingAgain)
{
    open(good_lines(3) + with_bad_sum(hex_data(0x30, B)) + "\n");
    read_all(1024);
    EXPECT_EQ(Hexfile_errorline(), 4);
    open(good_lines(2) + EOFREC + "\n");
    read_all(1024);
    EXPECT_EQ(Hexfile_error(), nullptr);
    // Zero stands for no error line, and it also shows that the 4 from the file before has been
    // cleared.
    EXPECT_EQ(Hexfile_errorline(), 0);
    // Appended, not "\n" + string: GCC 12 warns falsely (-Wrestrict) about that when optimising.
    std::string blank_first = "\n";
    blank_first.append(with_bad_sum(hex_data(0, A))).append("\n");
    open(blank_first);
    read_all(1024);
    EXPECT_EQ(Hexfile_errorline(), 2);
}

TEST_F(HexReader, RunLineIsWhereTheRunsFirstDataByteWasRead)
{
    // Blank lines and records without data before the runs; the second run
    // begins after a gap, in a later buffer.
    std::string text = "\r\n" + hex_segment(0x8000) + "\r\n" + good_lines(3);
    text += std::string(HEX_BUFSIZE, '\n');
    text += hex_data(0x0100, B) + "\n" + EOFREC + "\n";
    open(text);
    Result first = read(1024);
    // Three records of 16 bytes. To see that the run ends, the reader must get as far as the next
    // record's address, yet the line reported below stays that of the run's first byte.
    EXPECT_EQ(first.data.size(), 48u);
    EXPECT_EQ(Hexfile_runline(), 3);
    Result second = read(1024);
    EXPECT_EQ(second.address, 0x80100u);
    // The five lines above are followed by HEX_BUFSIZE blank ones, so the record stands on the
    // line after those. The segment 0x8000 gives the base 0x80000 for its address.
    EXPECT_EQ(Hexfile_runline(), 6 + HEX_BUFSIZE);
    Hexfile_close();
    EXPECT_EQ(Hexfile_runline(), 0);
}

TEST_F(HexReader, ToldNotToWriteDiagnosticFilesItCapturesAndWritesNothing)
{
    write("HEXDUMP.ERR", "from an earlier download");
    // Set before the open, and it has to stay in force through it.
    Hexfile_setdumps(0);
    open(good_lines(2) + with_bad_sum(hex_data(0x20, B)) + "\n");
    read_all(1024);
    EXPECT_EQ(Hexfile_error(), CHECKSUM_ERROR);
    EXPECT_EQ(Hexfile_errorline(), 3);
    EXPECT_EQ(Hexdump_count(), 0);
    // The old file is neither replaced nor removed, while the error text and its line are still
    // reported through the functions.
    EXPECT_EQ(contents("HEXDUMP.ERR"), "from an earlier download");
    EXPECT_FALSE(exists("HEXDUMP.TXT"));

    // Back on, as for a download: the files are written again.
    Hexfile_setdumps(1);
    open(with_bad_sum(hex_data(0, A)) + "\n");
    read_all(1024);
    EXPECT_EQ(contents("HEXDUMP.ERR"), CHECKSUM_ERROR);
    EXPECT_TRUE(exists("HEXDUMP.TXT"));
}
