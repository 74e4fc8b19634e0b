// Unit files by path (RAX=build/rax_v4.12.hex) and by name in any case
// ("rax.hex" from a Windows machine), both through the check before the
// port opens; two names that differ only in case are refused, both named.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace clitest {
namespace {

// The tests here put unit files in the test's folder, run tervak-cli and find out which file was
// taken from the image the simulated machine received, the report's "file" or the error text.
// Images go by unit number: 0 is RAX, 1 SEV, 2 TOL and 4 ZUN. The tests that download start the
// machine first, because device() goes into the command's words; the test of unusable words runs
// with --simulate instead.
TEST_F(CliTest, AUnitFileGivenByPathIsDownloadedFromThere)
{
    std::filesystem::create_directories(dir_ / "build");
    // 2600 here against 100 for the RAX.HEX in the folder gives two different images, so comparing
    // the bytes tells which file was sent.
    const tvtest::Image rax = unit_image(0, 2600);
    ASSERT_TRUE(tvtest::write_file(dir_ / "build/rax_v4.12.hex", tvtest::make_hex(rax)));
    write_unit(2, unit_image(2, 900));
    // A RAX.HEX in the folder that must not be taken.
    ASSERT_TRUE(tvtest::write_file(dir_ / "RAX.HEX", tvtest::make_hex(unit_image(0, 100))));
    start_machine();

    // The path is taken from where the command runs; --dir still names the
    // folder of the named units and of the diagnostic files.
    Finished result = run({"download", "--port", device(), "--json", "RAX=build/rax_v4.12.hex", "TOL"});

    // The parse below throws on text that is not JSON, so a failed run has to end the test here,
    // with its output shown.
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(machine().image(0).bytes == rax);
    expect_image_received(2);
    const nlohmann::json report = nlohmann::json::parse(result.out);
    // A file given by path is reported with its full path, one found by its unit's name with the
    // bare file name.
    EXPECT_EQ(report["units"][0]["file"], dir_ / "build/rax_v4.12.hex");
    EXPECT_EQ(report["units"][1]["file"], "TOL.HEX");
}

TEST_F(CliTest, AFileGivenByPathServesEveryMachineOfTheCommand)
{
    std::filesystem::create_directories(dir_ / "fw");
    const tvtest::Image sev = unit_image(1, 1500);
    ASSERT_TRUE(tvtest::write_file(dir_ / "fw/sev-test.hex", tvtest::make_hex(sev)));
    sim::Machine second(fast_options());
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;
    start_machine();

    // One SEV= word serves both ports; each machine must end up with the same image.
    Finished result = run({"download", "--port", device(), "--port", second.device(), "SEV=fw/sev-test.hex"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(machine().image(1).bytes == sev);
    EXPECT_TRUE(second.image(1).bytes == sev);
}

TEST_F(CliTest, UnitFilesAreFoundWhateverTheCaseOfTheirNames)
{
    const tvtest::Image rax = unit_image(0, 1800);
    const tvtest::Image zun = unit_image(4, 700);
    ASSERT_TRUE(tvtest::write_file(dir_ / "rax.hex", tvtest::make_hex(rax)));
    ASSERT_TRUE(tvtest::write_file(dir_ / "Zun.Hex", tvtest::make_hex(zun)));
    start_machine();

    Finished all = run({"download", "--port", device(), "--json"});
    // The images are compared after both runs, so RAX must still be in place after this one, which
    // sends ZUN alone.
    Finished named = run({"download", "--port", device(), "ZUN"});

    ASSERT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_TRUE(machine().image(0).bytes == rax);
    EXPECT_TRUE(machine().image(4).bytes == zun);
    const nlohmann::json report = nlohmann::json::parse(all.out);
    ASSERT_EQ(report["units"].size(), 2u);
    EXPECT_EQ(report["units"][0]["file"], "rax.hex");
    EXPECT_EQ(report["units"][1]["file"], "Zun.Hex");
    EXPECT_EQ(named.status, 0) << named.out << named.err;
}

TEST_F(CliTest, TwoNamesThatDifferOnlyInCaseRefuseTheRunNamingBoth)
{
    write_unit(0, unit_image(0, 500));
    ASSERT_TRUE(tvtest::write_file(dir_ / "rax.hex", tvtest::make_hex(unit_image(0, 300))));
    write_unit(1, unit_image(1, 500));
    start_machine();

    // First no unit is named, so the whole folder counts, then RAX alone; the clash must stop both
    // runs.
    for (const std::vector<std::string>& units : {std::vector<std::string>{}, std::vector<std::string>{"RAX"}}) {
        std::vector<std::string> args = {"download", "--port", device(), "--erase-eeprom"};
        args.insert(args.end(), units.begin(), units.end());
        Finished result = run(args);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(result.out.find("\nRAX: the folder holds RAX.HEX and rax.hex, which differ only in case"),
                  0u)
            << result.out;
    }
    // The count covers both runs: neither the requested erase nor the sound SEV file may cause a
    // frame.
    EXPECT_EQ(machine().counters().frames, 0u);
}

struct PathUsage {
    const char* name;
    std::vector<std::string> units;
    std::string says;
};

TEST_F(CliTest, UnitFileWordsThatCannotBeUsedAreUsageErrors)
{
    write_unit(0, unit_image(0, 100));
    // RAX.HEX exists, so the cases using it fail on the words themselves. a.hex and b.hex do not,
    // yet the complaint must be about two files for one unit, with "rax" counted as RAX.
    const PathUsage cases[] = {
        {"empty path", {"RAX="}, "RAX= needs a file after '='"},
        {"two files", {"RAX=a.hex", "rax=b.hex"}, "RAX is given two files: "},
        {"alone and with a file", {"RAX", "RAX=RAX.HEX"}, "RAX is named alone and with a file"},
        {"missing file", {"SEV=nowhere/sev.hex"}, "SEV=" + (dir_ / "nowhere/sev.hex") + " cannot be read: "},
        {"unknown unit", {"QUX=RAX.HEX"}, "unknown unit 'QUX'"},
    };
    for (const PathUsage& c : cases) {
        std::vector<std::string> args = {"download", "--simulate"};
        args.insert(args.end(), c.units.begin(), c.units.end());
        Finished result = run(args);
        EXPECT_EQ(result.status, 64) << c.name << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << "\n" << result.err;
    }
}

}  // namespace
}  // namespace clitest
