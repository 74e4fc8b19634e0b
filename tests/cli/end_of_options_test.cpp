// "--" ends the options wherever it stands: every word after it is a file, a
// unit or a folder of the command, even after files or units already named.
// Also the words that name a missing or unknown release subcommand.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"

namespace {

// Runs two tables of command lines through cli::parse_args and compares the outcome. argv_of puts
// a program name before each row's words, so that the parser gets them laid out as main would. A
// TakenCase row must parse and fill the expected fields of cli::Args; a RefusedCase row must fail
// with an exact error text. Each row becomes a test of its own, named after its first field.
std::vector<std::string> argv_of(const std::vector<std::string>& words)
{
    std::vector<std::string> out = {"tervak-cli"};
    out.insert(out.end(), words.begin(), words.end());
    return out;
}

// A field that a row leaves out keeps its empty default, and the test compares that too: a check
// row therefore also shows that no release folder and no help command were set.
struct TakenCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> files{};  // check: the files, in the order named
    // Indices into the unit list RAX, SEV, TOL, VIK, ZUN, in that order and not in the order
    // typed: "VIK -- RAX" gives {0, 3}.
    std::vector<int> stations{};       // download: the units
    std::string dir{};                 // release: the folder
    std::string help{};                // help: the command
    bool json = false;               // check --json
};

// Failures name the case, not its bytes.
void PrintTo(const TakenCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndOfOptions : public ::testing::TestWithParam<TakenCase> {};

TEST_P(EndOfOptions, EveryWordAfterItBelongsToTheCommand)
{
    const TakenCase& c = GetParam();
    cli::Args args;
    std::string error;
    // A refusal ends the test here with the parser's own message, since the fields compared below
    // would say nothing.
    ASSERT_TRUE(cli::parse_args(argv_of(c.words), &args, &error)) << error;
    EXPECT_EQ(args.files, c.files);
    EXPECT_EQ(args.check_json, c.json);
    // Units are compared for a download only. A row for another command that lists units fails
    // instead of having them ignored.
    if (args.command == cli::Command::Download)
        EXPECT_EQ(args.download.stations, c.stations);
    else
        EXPECT_TRUE(c.stations.empty()) << "expected a download";
    EXPECT_EQ(args.release.dir, c.dir);
    EXPECT_EQ(args.help_command, c.help);
}

// Rows are filled by position, so a row that sets a late field writes out the ones before it, and
// a new field belongs at the end of the struct. In CheckASecondDoubleDashIsAFile the first "--"
// ends the options, the second is taken as a file, and json is true because --json came earlier.
INSTANTIATE_TEST_SUITE_P(
    Positions, EndOfOptions,
    ::testing::Values(
        TakenCase{"CheckBeforeTheFirstFile", {"check", "--", "a.hex"}, {"a.hex"}},
        TakenCase{"CheckAfterAFile", {"check", "x", "--", "y"}, {"x", "y"}},
        TakenCase{"CheckASecondDoubleDashIsAFile", {"check", "--json", "x", "--", "--"}, {"x", "--"}, {}, "", "", true},
        TakenCase{"CheckOptionWordsAfterItAreFiles", {"check", "--", "--json", "-q"}, {"--json", "-q"}},
        TakenCase{"CheckAtTheEnd", {"check", "a.hex", "--"}, {"a.hex"}},
        TakenCase{"DownloadUnitAfterAUnit", {"download", "--dir", ".", "RAX", "--", "SEV"}, {}, {0, 1}},
        TakenCase{"DownloadUnitsOnlyAfterIt", {"download", "--", "ZUN", "TOL"}, {}, {2, 4}},
        TakenCase{"DownloadOptionAfterItIsNoOption", {"download", "VIK", "--", "RAX"}, {}, {0, 3}},
        TakenCase{"ReleaseVerifyFolderAfterIt", {"release", "verify", "--json", "--", "--rel"}, {}, {}, "--rel"},
        TakenCase{"ReleaseMakeFolderAfterIt",
                  {"release", "make", "--name", "Base", "--version", "1.2", "--", "v1.2"}, {}, {}, "v1.2"},
        TakenCase{"HelpCommandAfterIt", {"help", "--", "check"}, {}, {}, "", "check"}),
    [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> words;
    // Compared as a whole, so a change of the parser's wording has to be made here as well.
    const char* message;
};

// Failures name the case, not its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndOfOptionsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(EndOfOptionsRefused, SaysWhatIsWrong)
{
    const RefusedCase& c = GetParam();
    cli::Args args;
    std::string error;
    EXPECT_FALSE(cli::parse_args(argv_of(c.words), &args, &error));
    EXPECT_EQ(error, c.message);
}

// Words after "--" still go through the command's own checks, such as one folder at most and known
// unit names. A command or subcommand has to stand before it: "-- check a.hex" has no command, and
// "release -- verify" has no subcommand.
INSTANTIATE_TEST_SUITE_P(
    Words, EndOfOptionsRefused,
    ::testing::Values(
        RefusedCase{"PortsTakesNoWord", {"ports", "--", "COM1"}, "unexpected argument 'COM1'"},
        RefusedCase{"HistoryTakesNoWord", {"history", "-n", "3", "--", "x"}, "unexpected argument 'x'"},
        RefusedCase{"ReleaseTakesOneFolder", {"release", "verify", "a", "--", "b"}, "unexpected argument 'b'"},
        RefusedCase{"ReleaseTwoFoldersAfterIt", {"release", "verify", "--", "a", "b"}, "unexpected argument 'b'"},
        RefusedCase{"DownloadUnknownUnitAfterIt", {"download", "RAX", "--", "--port"}, "unknown unit '--port': use RAX, SEV, TOL, VIK or ZUN"},
        RefusedCase{"CommandAfterItIsNoCommand", {"--", "check", "a.hex"}, "no command given"},
        RefusedCase{"ReleaseAlone", {"release"}, "missing subcommand: make or verify"},
        RefusedCase{"ReleaseWithAnOptionOnly", {"release", "--json"}, "missing subcommand: make or verify"},
        RefusedCase{"ReleaseUnknownSubcommand", {"release", "foo"}, "unknown subcommand 'foo': release make or release verify"},
        RefusedCase{"ReleaseSubcommandAfterIt", {"release", "--", "verify"}, "missing subcommand: make or verify"},
        RefusedCase{"ReleaseMakeWithoutAFolder", {"release", "make", "--name", "B", "--version", "1"}, "release make needs a folder"},
        RefusedCase{"ReleaseVerifyEmptyFolder", {"release", "verify", "--", ""}, "release verify needs a folder, not ''"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
