// tervak-cli check: what a download would send, or the error, without a port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"

#include "cli_fixture.h"

namespace clitest {
namespace {

// Pins the whole block printed for a file, line by line, so a change in wording or number format
// shows here.
TEST_F(CliTest, CheckListsRunsBytesRangeAndStartOfGoodFiles)
{
    // Two runs, the first longer than one data frame, across a segment change.
    tvtest::Image image = tvtest::make_image(3, {{0x80000, 1500}, {0x9FFF0, 0x30}});
    // The first run ends at 0x80000 + 1500 - 1 = 0x805DB. Its 1500 bytes are split into 1024 and
    // 476, and the 48 bytes of the distant second run take a frame of their own: 1548 bytes in 3
    // frames.
    write_unit(0, image, {.record_bytes = 16, .start_segment = 0x8000, .start_offset = 0x0100});
    // 0xF0 bytes from 0xEFF00 end at 0xEFFEF; the ZUN file of the next test goes one byte further
    // and is refused.
    write_unit(3, tvtest::make_image(4, {{0xEFF00, 0xF0}}), {.start_record = false});

    Finished result = run({"check", "RAX.HEX", dir_ / "VIK.HEX"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("RAX.HEX: good, 2 runs, 1548 data bytes in 3 data frames\n"
                              "  0x80000-0x805DB  1500 bytes\n"
                              "  0x9FFF0-0xA001F  48 bytes\n"
                              "  range: 0x80000-0xA001F\n"
                              "  start address: 8000:0100\n"),
              std::string::npos) << result.out;
    // One run and one frame take the singular words, and a file without a start record says none
    // instead of leaving the line out.
    EXPECT_NE(result.out.find("VIK.HEX: good, 1 run, 240 data bytes in 1 data frame\n"
                              "  0xEFF00-0xEFFEF  240 bytes\n"
                              "  range: 0xEFF00-0xEFFEF\n"
                              "  start address: none\n"),
              std::string::npos) << result.out;
}

// Several bad files in one call: an error in one must not keep the following ones from being
// checked.
TEST_F(CliTest, CheckReportsFormatAndWindowErrorsWithTheirLines)
{
    // A second folder, to show that a file is reported under the path it was given by.
    TempDir sub;
    write_unit(0, unit_image(0, 400));
    ASSERT_TRUE(tvtest::write_file(sub / "TOL.HEX", tvtest::hex_segment(0x8000) + "\r\n" +
                                                    tvtest::hex_data(0, {1, 2, 3}) + "\r\n\t" +
                                                    tvtest::hex_eof() + "\r\n"));
    // Twelve lines, the last with a wrong checksum.
    std::string sev = tvtest::hex_segment(0x8000) + "\n";
    for (int i = 0; i < 10; ++i)
        sev += tvtest::hex_data(static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x5A)) + "\n";
    std::string bad = tvtest::hex_data(0x00A0, std::vector<uint8_t>(16, 0xA5));
    // Changes the last checksum digit to one that surely differs, and leaves the data as it was.
    bad.back() = bad.back() == '0' ? '1' : '0';
    ASSERT_TRUE(tvtest::write_file(dir_ / "SEV.HEX", sev + bad + "\n" + tvtest::hex_eof() + "\n"));
    // The run that crosses the window's end begins on line 2.
    write_unit(4, tvtest::make_image(5, {{0xEFFE0, 0x11}}));

    Finished result = run({"check", "RAX.HEX", sub / "TOL.HEX", "SEV.HEX", "ZUN.HEX", "missing.hex"});

    // One bad file is enough for status 1, although RAX.HEX is good.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("RAX.HEX: good"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(sub / "TOL.HEX line 3: Error in Intel Hex-file. Missing record mark (:)\n"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("SEV.HEX line 12: Error in Intel Hex-file. Record checksum wrong\n"),
              std::string::npos) << result.out;
    // 0x11 bytes from 0xEFFE0 reach 0xEFFF0. The line reported is where the run begins, not where
    // it leaves the window.
    EXPECT_NE(result.out.find("ZUN.HEX line 2: ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR\n"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("missing.hex: cannot be opened: No such file or directory\n"),
              std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("HEXDUMP"), std::string::npos) << result.out;

    // -q: the bad files alone, the same lines.
    Finished quiet = run({"check", "-q", "RAX.HEX", sub / "TOL.HEX", "SEV.HEX", "ZUN.HEX", "missing.hex"});
    EXPECT_EQ(quiet.status, 1);
    // Compared whole, so the good file must leave no trace and the order must be that of the
    // arguments.
    EXPECT_EQ(quiet.out, sub / "TOL.HEX line 3: Error in Intel Hex-file. Missing record mark (:)\n"
                         "SEV.HEX line 12: Error in Intel Hex-file. Record checksum wrong\n"
                         "ZUN.HEX line 2: ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR\n"
                         "missing.hex: cannot be opened: No such file or directory\n");
    EXPECT_EQ(run({"check", "--quiet", "RAX.HEX"}).out, "");
}

// The diagnostic files belong to downloads: check writes none, and leaves
// those of a failed download as they were.
TEST_F(CliTest, CheckWritesNoFiles)
{
    TempDir sub;
    ASSERT_TRUE(tvtest::write_file(sub / "HEXDUMP.ERR", "from the failed download"));
    ASSERT_TRUE(tvtest::write_file(sub / "HEXDUMP.TXT", ":10000000"));
    // The bytes 01 and 01 add up to 02, which needs the checksum FE; FF is wrong.
    ASSERT_TRUE(tvtest::write_file(sub / "RAX.HEX", ":0100000001FF\r\n"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "VIK.HEX", ""));
    // Taken before the run, so that writing the same content again would also be noticed.
    const auto before = std::filesystem::last_write_time(sub / "HEXDUMP.ERR");

    Finished result = run({"check", sub / "RAX.HEX", "VIK.HEX"});

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("RAX.HEX line 1: Error in Intel Hex-file. Record checksum wrong"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("VIK.HEX line 1: Unexpected end-of-file in Intel hex-file"),
              std::string::npos) << result.out;
    EXPECT_EQ(tvtest::read_file(sub / "HEXDUMP.ERR"), "from the failed download");
    EXPECT_EQ(tvtest::read_file(sub / "HEXDUMP.TXT"), ":10000000");
    EXPECT_EQ(std::filesystem::last_write_time(sub / "HEXDUMP.ERR"), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename());
    // The empty VIK.HEX is all the folder may hold afterwards, so a history or state folder would
    // fail the test as well.
    EXPECT_EQ(names, std::vector<std::string>{"VIK.HEX"});
}

// Linux lets a directory be opened for reading, and only the read fails, so it needs a check of
// its own to be told from an empty file.
TEST_F(CliTest, ADirectoryIsRefusedAsOneNotReadAsAnEmptyFile)
{
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "RAX.HEX"));

    Finished checked = run({"check", "RAX.HEX", dir_.path()});
    Finished as_json = run({"check", "--json", "RAX.HEX"});

    EXPECT_EQ(checked.status, 1);
    // Each folder's release verdict first, then the files.
    const std::string parent = std::filesystem::path(dir_.path()).parent_path();
    // The folder of RAX.HEX is the current one, printed as a dot; the second argument is the test
    // folder itself, whose folder is the parent.
    EXPECT_EQ(checked.out, ".: No release (plain folder)\n" + parent + ": No release (plain folder)\nRAX.HEX: is a directory\n" + dir_.path() +
                               ": is a directory\n");
    EXPECT_EQ(as_json.status, 1);
    nlohmann::json report = nlohmann::json::parse(as_json.out);
    EXPECT_EQ(report["files"][0]["error"], "is a directory");
    // No line was read, so the line is null and not 0.
    EXPECT_TRUE(report["files"][0]["line"].is_null());
}

TEST_F(CliTest, CheckJsonIsOneValueWithEveryFilesRunsOrErrorAndLine)
{
    // The same two files as in the first test, so the JSON can be compared with the text figures
    // there.
    tvtest::Image image = tvtest::make_image(3, {{0x80000, 1500}, {0x9FFF0, 0x30}});
    write_unit(0, image, {.record_bytes = 16, .start_segment = 0x8000, .start_offset = 0x0100});
    write_unit(3, tvtest::make_image(4, {{0xEFF00, 0xF0}}), {.start_record = false});
    // The second line is empty and the refused record stands on the third: blank lines are passed
    // over but counted.
    ASSERT_TRUE(tvtest::write_file(dir_ / "TOL.HEX", tvtest::hex_segment(0x8000) + "\n\n" +
                                                     tvtest::hex_record(4, 0, {0, 0}) + "\n"));

    // The option stands between the file names on purpose; it must apply to the files before it
    // too.
    Finished result = run({"check", "RAX.HEX", "--json", "VIK.HEX", "TOL.HEX"});

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);  // nothing else on stdout
    EXPECT_EQ(report["version"], TERVAK_VERSION);
    // One bad file makes the whole report not good, while each file keeps its own verdict.
    EXPECT_EQ(report["good"], false);
    ASSERT_EQ(report["files"].size(), 3u);
    const nlohmann::json& rax = report["files"][0];
    EXPECT_EQ(rax["file"], "RAX.HEX");
    EXPECT_EQ(rax["good"], true);
    EXPECT_EQ(rax["bytes"], 1548);
    EXPECT_EQ(rax["frames"], 3);
    // Addresses are plain decimal numbers here: 524288 is 0x80000, 525787 is 0x805DB, 655344 is
    // 0x9FFF0 and 655391 is 0xA001F.
    EXPECT_EQ(rax["runs"], nlohmann::json::parse(R"([{"first": 524288, "last": 525787, "bytes": 1500},
                                                      {"first": 655344, "last": 655391, "bytes": 48}])"));
    // From the first run's start to the last run's end, the gap between them included.
    EXPECT_EQ(rax["range"], nlohmann::json::parse(R"({"first": 524288, "last": 655391})"));
    EXPECT_EQ(rax["start"], "8000:0100");
    // A good file has no error key at all, and a bad one below has no runs key, whereas a missing
    // start address is present as null.
    EXPECT_FALSE(rax.contains("error"));
    const nlohmann::json& vik = report["files"][1];
    EXPECT_EQ(vik["good"], true);
    EXPECT_TRUE(vik["start"].is_null());
    const nlohmann::json& tol = report["files"][2];
    EXPECT_EQ(tol["good"], false);
    EXPECT_EQ(tol["error"], "Error in Intel Hex-file. Invalid record type");
    EXPECT_EQ(tol["line"], 3);
    EXPECT_FALSE(tol.contains("runs"));

    // With the good file alone, both the exit status and the overall verdict turn good.
    Finished good = run({"check", "--json", "RAX.HEX"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(nlohmann::json::parse(good.out)["good"], true);
}

}  // namespace
}  // namespace clitest
