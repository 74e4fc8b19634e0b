// The example firmware in examples/: what the generator script writes, and
// good files for the download (gaps, a segment record, a start address, all
// inside the download window).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace clitest {
namespace {

// Checks the example images in two ways. The generator script, run afresh into a temporary folder,
// must give the same bytes as the files kept under SOURCE, and the check command must accept those
// files and report the wanted shape. Both tests go through UNIT_NAMES, one HEX file for each unit.
const std::string SOURCE = TERVAK_SOURCE_DIR;

TEST(Examples, AreWhatTheGeneratorScriptWrites)
{
    TempDir out;
    std::string command = "/usr/bin/python3 '" + SOURCE + "/scripts/make-examples.py' --out '" +
                          out.path() + "' > /dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    for (const char* unit : UNIT_NAMES) {
        std::string name = std::string(unit) + ".HEX";
        std::string generated = tvtest::read_file(out / name);
        // Two empty texts would compare equal below, so an empty output is a failure of its own.
        EXPECT_FALSE(generated.empty()) << name;
        // Compared inside EXPECT_TRUE so that a failure prints the name and not two whole files.
        EXPECT_TRUE(generated == tvtest::read_file(SOURCE + "/examples/" + name))
            << name << " differs from the script's output";
    }
}

TEST(Examples, AreGoodFilesWithGapsSegmentsAndStartAddresses)
{
    std::vector<std::string> args{"check"};
    for (const char* unit : UNIT_NAMES)
        args.push_back(SOURCE + "/examples/" + unit + ".HEX");

    Finished result = run_cli(args, SOURCE);

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::set<std::string> sizes;
    for (const char* unit : UNIT_NAMES) {
        std::string name = std::string(unit) + ".HEX";
        size_t at = result.out.find(name + ": good, ");
        ASSERT_NE(at, std::string::npos) << result.out;
        std::string line = result.out.substr(at, result.out.find('\n', at) - at);
        // A single run means that the data is contiguous, so a file with a gap must report more.
        EXPECT_EQ(line.find(", 1 run,"), std::string::npos) << "no gap in " << line;
        // Keeps the text after the run count; five different tails in the set mean that no two
        // examples share a size.
        sizes.insert(line.substr(line.find(" runs, ")));
        size_t start = result.out.find("  start address: ", at);
        EXPECT_NE(result.out.substr(start, 26), "  start address: none") << name;
        std::string text = tvtest::read_file(SOURCE + "/examples/" + name);
        // Intel HEX puts the byte count, address and type first: 02 0000 02 is an extended segment
        // address, 04 0000 03 a start segment address.
        EXPECT_NE(text.find(":02000002"), std::string::npos) << name << " has no segment record";
        EXPECT_NE(text.find(":04000003"), std::string::npos) << name << " has no start record";
    }
    EXPECT_EQ(sizes.size(), 5u) << "each example has its own size";
}

}  // namespace
}  // namespace clitest
