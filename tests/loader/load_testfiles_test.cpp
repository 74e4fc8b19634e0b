// The HEX files that tests generate must be sound Intel HEX: an independent
// tool (srec_cat) reads them back into the same bytes and start address.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/hexgen.h"

namespace {

// Tests generated HEX text in two ways. The parameterised test writes make_hex output to a file,
// has srec_cat dump it, rebuilds an image from the dump and compares it with the original, then
// looks for the start address in what srec_info prints. The plain tests compare single records
// with fixed strings and check an image's size and runs. Only the parameterised test needs the
// tools, and it is skipped when the shell's lookup of srec_cat returns a status other than 0.
bool have_srec_cat()
{
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// Only standard output passes through the pipe, so callers add 2>&1 to get a tool's messages as
// well. A pipe that cannot be opened gives an empty string.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

struct Case {
    const char* name;
    tvtest::Image image;
    tvtest::HexOptions options;
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter as its name instead of
// dumping the struct's raw bytes.
inline void PrintTo(const Case& value, std::ostream* os)
{
    *os << value.name;
}

class HexFiles : public ::testing::TestWithParam<Case> {};

TEST_P(HexFiles, ReadBackByAnIndependentToolAsTheSameImage)
{
    if (!have_srec_cat())
        GTEST_SKIP() << "srec_cat is not installed";
    const Case& c = GetParam();
    // The process id and the case name keep parallel runs and the cases of one run from writing
    // the same file.
    const std::string base = std::string(TERVAK_BINARY_DIR) + "/test-work-hexfiles-" +
                             std::to_string(getpid()) + "-" + c.name;
    const std::string hex = tvtest::make_hex(c.image, c.options);
    ASSERT_TRUE(tvtest::write_file(base + ".hex", hex));

    // Every address and byte, one per line, as the tool reads the file.
    const std::string dump =
        run("srec_cat '" + base + ".hex' -intel -o - -ascii-hex -line-length=20 2>&1");
    tvtest::Image read;
    uint32_t address = 0;
    for (size_t i = 0; i < dump.size();) {
        if (dump[i] == '$' && i + 1 < dump.size()) {
            // $Aaddress, sets the address; other $ fields (the checksum) are skipped.
            const size_t end = dump.find(',', i);
            ASSERT_NE(end, std::string::npos);
            // In "$A80000," with i at 0, end is 7, so the substring starts at 2 and takes 5
            // characters: "80000", without the comma.
            if (dump[i + 1] == 'A')
                address = static_cast<uint32_t>(
                    std::stoul(dump.substr(i + 2, end - i - 2), nullptr, 16));
            i = end + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(dump[i])) && i + 1 < dump.size() &&
                   std::isxdigit(static_cast<unsigned char>(dump[i + 1]))) {
            // Bytes that follow each other need no new address: after "$A80000," the text "1A 2B"
            // puts 1A at 0x80000 and 2B at 0x80001.
            read[address++] = static_cast<uint8_t>(std::stoul(dump.substr(i, 2), nullptr, 16));
            i += 2;
        } else {
            ++i;
        }
    }
    EXPECT_TRUE(read == c.image) << read.size() << " bytes read of " << c.image.size();

    const std::string info = run("srec_info '" + base + ".hex' -intel 2>&1");
    // A segment of 0x8000 with offset 0x0100 is looked for as 00080100.
    if (c.options.start_record) {
        char expected[64];
        // The tool shows a CS:IP start address as the linear CS * 16 + IP.
        std::snprintf(expected, sizeof expected, "Execution Start Address: %08X",
                      c.options.start_segment * 16u + c.options.start_offset);
        EXPECT_NE(info.find(expected), std::string::npos) << info;
    } else {
        EXPECT_EQ(info.find("Execution Start Address"), std::string::npos) << info;
    }
    std::remove((base + ".hex").c_str());
}

tvtest::HexOptions options(int record_bytes, uint32_t granule, bool start, const char* line_end)
{
    tvtest::HexOptions o;
    o.record_bytes = record_bytes;
    o.segment_granule = granule;
    o.start_record = start;
    o.line_end = line_end;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Images, HexFiles,
    ::testing::Values(
        Case{"Firmware", tvtest::firmware_image(1, 0x80000, 50000, 6), {}},
        Case{"AcrossSegments", tvtest::firmware_image(2, 0x9F800, 20000, 3),
             options(16, 0x1000, true, "\n")},
        Case{"FineSegments", tvtest::firmware_image(3, 0xEC000, 8000, 4, 0x30),
             options(255, 0x10, false, "\r\n")},
        Case{"SingleBytes", tvtest::make_image(4, {{0x80000, 1}, {0x80002, 1}, {0xEFFEF, 1}}),
             options(1, 0x10000, true, "\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// The last byte brings the record's sum to 0 modulo 256: in the data record 01+10+00+00+1A is 2B,
// and 100-2B gives D5.
TEST(HexRecords, MatchTheFormatsPublishedExamples)
{
    EXPECT_EQ(tvtest::hex_eof(), ":00000001FF");
    EXPECT_EQ(tvtest::hex_segment(0x1000), ":020000021000EC");
    EXPECT_EQ(tvtest::hex_start(0x8000, 0x0100), ":040000038000010078");
    EXPECT_EQ(tvtest::hex_data(0x1000, {0x1A}), ":011000001AD5");
}

TEST(HexImages, FirmwareImagesHaveTheAskedSizeRunsAndGaps)
{
    const tvtest::Image image = tvtest::firmware_image(9, 0x80000, 30000, 5, 0x100);
    EXPECT_EQ(image.size(), 30000u);
    EXPECT_EQ(image.begin()->first, 0x80000u);
    EXPECT_EQ(tvtest::runs_of(image).size(), 5u);
    EXPECT_TRUE(tvtest::firmware_image(9, 0x80000, 30000, 5, 0x100) == image) << "deterministic";
}

}  // namespace
