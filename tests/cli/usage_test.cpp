// Wrong usage exits 64 with a one-line hint; --help explains and exits 0.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli_fixture.h"
#include "schema_support.h"

namespace clitest {
namespace {

// These tests run tervak-cli with words it must refuse, or with a request for help or the version,
// and judge the exit status and the text on each stream. UsageTest runs its body once for each
// UsageCase in the list further down: first with the words as they stand, then with --json put in
// at the place command_of helps to find. The other tests cover port names, the version, a download
// with nothing to send, and the help texts. None of them starts a simulated machine.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the error line
};

// GoogleTest finds this function by the argument's namespace, so it must stay in the same one as
// UsageCase. Without it a case would be shown as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The command a case's words are for, as the hint names it.
std::string command_of(const std::vector<std::string>& args)
{
    // The first word that equals a command wins, wherever it stands: {"--speed", "download"} gives
    // "download". An option's value spelled like a command would count too, so a case must not use
    // one ahead of its real command.
    for (const std::string& word : args)
        for (const char* command : {"download", "check", "ports", "history", "release"})
            if (word == command)
                return word;
    // With no command, as for {"flash"}, the hint names the general help.
    return "";
}

// WithParamInterface adds GetParam() to the usual fixture, and GoogleTest builds a new fixture
// object for each case.
class UsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// One line naming what is wrong, then where that command's help is; with
// --json also one JSON object on standard output, valid against the schema.
TEST_P(UsageTest, ExitsSixtyFourWithOneLineAndWhereTheHelpIs)
{
    // RAX.HEX is there so that {"download", "RAX", "QUX"} fails on QUX and not on a missing file;
    // SEV has none, which the NamedUnitWithoutFile case needs.
    write_unit(0, unit_image(0, 64));
    Finished result = run(GetParam().args);

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    const std::string command = command_of(GetParam().args);
    // {"ports", "--all"} must end with "see 'tervak-cli ports --help'", {"flash"} with "see
    // 'tervak-cli --help'".
    const std::string hint = "see 'tervak-cli " + (command.empty() ? "" : command + " ") + "--help'\n";
    EXPECT_EQ(result.err.rfind("tervak-cli: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_LT(result.err.find(GetParam().says), result.err.find('\n')) << "on the first line: " << result.err;
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw instead of the test failing with the text shown.
    ASSERT_GE(result.err.size(), hint.size());
    EXPECT_EQ(result.err.substr(result.err.size() - hint.size()), hint) << result.err;
    // Two line ends: one for the error, one for the hint. A message that broke over two lines
    // would make three.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;

    // --json right after the command (before any "--"): one JSON object.
    std::vector<std::string> with_json = GetParam().args;
    const auto at = std::find(with_json.begin(), with_json.end(), command);
    // {"download", "--port"} becomes {"download", "--json", "--port"}; put at the end, --json
    // would be taken as the port's value. {"flash"} has no command, so --json goes first.
    // {"--speed", "download"} gets it last, after the unknown option, and must still be answered
    // in JSON.
    with_json.insert(at == with_json.end() ? with_json.begin() : at + 1, "--json");
    Finished json = run(with_json);
    EXPECT_EQ(json.status, 64) << json.err;
    // With false as third argument the parser returns a discarded value instead of throwing;
    // is_object() is then false and the output is shown.
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << "stdout: " << json.out;
    EXPECT_EQ(report["outcome"], "usage");
    EXPECT_FALSE(report["message"].get<std::string>().empty());
    EXPECT_EQ(report["help"], "tervak-cli " + (command.empty() ? "" : command + " ") + "--help");
    EXPECT_EQ(schema_errors(dir_, "usage", json.out), "");
}

// The function at the end turns each case's name into part of a test name, so names must be unique
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command"},
        UsageCase{"UnknownCommand", {"flash"}, "unknown command 'flash'"},
        UsageCase{"PortOutOfRange", {"download", "--port", "COM9"}, "unknown port 'COM9'"},
        UsageCase{"PortWithoutValue", {"download", "--port"}, "--port needs a value"},
        UsageCase{"UnknownOption", {"download", "--speed", "fast"}, "unknown option '--speed'"},
        UsageCase{"UnknownOptionBeforeTheCommand", {"--speed", "download"}, "unknown option '--speed'"},
        UsageCase{"DashWordAfterDoubleDash", {"download", "--dir", ".", "--", "-x"}, "'-x'"},
        UsageCase{"ValueForAFlag", {"download", "--erase-eeprom=yes"}, "--erase-eeprom takes no value"},
        UsageCase{"UnknownUnit", {"download", "RAX", "QUX"}, "unknown unit 'QUX'"},
        UsageCase{"NamedUnitWithoutFile", {"download", "SEV"}, "SEV is named but SEV.HEX cannot be read"},
        UsageCase{"MissingDirectory", {"download", "--dir", "no-such-dir"}, "cannot use the directory no-such-dir"},
        UsageCase{"SimulateWithDevicePath", {"download", "--simulate", "--port", "/dev/ttyUSB0"}, "--simulate"},
        UsageCase{"QuietAndVerbose", {"download", "-q", "-v"}, "-q and -v do not go together"},
        UsageCase{"CheckWithoutFiles", {"check"}, "check needs at least one HEX file"},
        UsageCase{"ConnectTimeoutZero", {"download", "--connect-timeout", "0"}, "--connect-timeout takes a number of seconds above 0, not '0'"},
        UsageCase{"ConnectTimeoutNegative", {"download", "--connect-timeout=-2"}, "not '-2'"},
        UsageCase{"ConnectTimeoutNotANumber", {"download", "--connect-timeout", "5s"}, "not '5s'"},
        UsageCase{"ConnectTimeoutInfinite", {"download", "--connect-timeout", "inf"}, "not 'inf'"},
        UsageCase{"ConnectTimeoutWithoutValue", {"download", "--connect-timeout"}, "--connect-timeout needs a value"},
        UsageCase{"UnknownDirection", {"download", "--direction", "sideways"}, "--direction takes auto, kernel, rts or none, not 'sideways'"},
        UsageCase{"DirectionWithoutValue", {"download", "--direction"}, "--direction needs a value"},
        UsageCase{"PortsWithAWord", {"ports", "COM1"}, "unexpected argument 'COM1'"},
        UsageCase{"HistoryCountZero", {"history", "-n", "0"}, "-n takes a number of runs from 1"},
        UsageCase{"SubcommandEndMarkerInCheck", {"check", "a.hex", "++", "b.hex"}, "unexpected argument '++'"},
        UsageCase{"SubcommandEndMarkerAfterUnits", {"download", "RAX", "++"}, "unexpected argument '++'"},
        UsageCase{"PortsUnknownOption", {"ports", "--all"}, "unknown option '--all'"},
        UsageCase{"ReleaseWithoutSubcommand", {"release"}, "missing subcommand: make or verify"},
        UsageCase{"ReleaseUnknownSubcommand", {"release", "foo"}, "unknown subcommand 'foo'"},
        UsageCase{"WordAfterDoubleDashForPorts", {"ports", "--", "COM1"}, "unexpected argument 'COM1'"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The port names: "COM" and one digit 1 to 8, in any case, nothing around
// them. Each accepted name must reach its own entry of the port table.
struct ComCase {
    const char* name;
    int index;  // port index 0..7, or -1 when refused
};

TEST_F(CliTest, ComNamesFromOneToEightInAnyCaseAndNothingElse)
{
    // The refused names are near misses: "COM18" starts with an accepted name, "COM01" has the
    // right number, "COM1 " only a blank too many. Matching a prefix or reading the number
    // leniently would let one of them through.
    const ComCase cases[] = {
        {"COM1", 0}, {"com1", 0}, {"Com2", 1}, {"COM3", 2}, {"cOm4", 3}, {"COM5", 4},
        {"COM6", 5}, {"COM7", 6}, {"COM8", 7}, {"com8", 7}, {"cOM8", 7},
        {"COM0", -1}, {"COM9", -1}, {"com9", -1}, {"COM", -1}, {"COM01", -1}, {"COM08", -1},
        {"COM10", -1}, {"COM18", -1}, {"COM 1", -1}, {"COM1 ", -1}, {" COM1", -1}, {"8", -1},
        {"CON1", -1}, {"COMX", -1}};
    // The named unit needs its file, or the run would end on the missing RAX.HEX with 64 and never
    // reach the port.
    write_unit(0, unit_image(0, 64));
    // Every port of the table names a device of its own that does not exist:
    // the run fails on the port (status 2) and the report tells which it was.
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    std::string table = "[Ports]\n";
    // The device's number is one below the port's: COM2 gets port-1 and COM8 gets port-7, the same
    // number as ComCase's index.
    for (int i = 0; i < 8; ++i)
        table += "COM" + std::to_string(i + 1) + "=" + (dir_ / "port-") + std::to_string(i) + "\n";
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf", table));

    for (const ComCase& c : cases) {
        Finished result = run({"download", "--json", "--port", c.name, "RAX"});
        ASSERT_TRUE(result.exited) << c.name;
        if (c.index < 0) {
            EXPECT_EQ(result.status, 64) << c.name << result.err;
            EXPECT_NE(result.err.find(std::string("unknown port '") + c.name + "'"), std::string::npos)
                << c.name << result.err;
            EXPECT_EQ(nlohmann::json::parse(result.out, nullptr, false)["outcome"], "usage") << c.name << result.out;
            // A refused name never reaches the port table, so there is no port or device to
            // compare.
            continue;
        }
        // Status 2 instead of 64 shows that the name was accepted and only opening the device
        // failed.
        EXPECT_EQ(result.status, 2) << c.name << result.out << result.err;
        nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << c.name << result.out;
        // The report spells the port in capitals whatever was typed: "cOm4" has index 3 and must
        // come back as COM4 with port-3.
        EXPECT_EQ(report["port"], "COM" + std::to_string(c.index + 1)) << c.name;
        EXPECT_EQ(report["device"], (dir_ / "port-") + std::to_string(c.index)) << c.name;
    }
}

TEST_F(CliTest, VersionIsTheProgramAndItsThreePartNumber)
{
    Finished result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("tervak-cli ") + TERVAK_VERSION + "\n");
    EXPECT_TRUE(result.err.empty()) << result.err;
    int major = -1, minor = -1, patch = -1;
    // sscanf returns how many numbers it filled in, so 3 means that major, minor and patch were
    // all read.
    EXPECT_EQ(std::sscanf(TERVAK_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    // Not an option of the subcommands.
    EXPECT_EQ(run({"download", "--version"}).status, 64);
}

TEST_F(CliTest, NothingToDoIsAUsageError)
{
    // This test writes no unit file and asks for no erase, so the command has nothing to send;
    // that must be refused, not pass as a success.
    Finished result = run({"download"});
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.err.find("nothing to do"), std::string::npos) << result.err;
}

TEST_F(CliTest, HelpExplainsCommandsOptionsAndExitStatus)
{
    for (const char* flag : {"--help", "-h"}) {
        Finished result = run({flag});
        EXPECT_EQ(result.status, 0);
        // Each part is looked for on its own and on standard output, so the wording and order
        // around them may change freely.
        for (const char* part : {"download [--port PORT]", "check [--json] [-q] FILE", "line of the file", "--erase-eeprom",
                                 "--dir DIR", "--simulate", "--trace FILE", "--json",
                                 "--connect-timeout SECONDS", "--direction MODE", "TERVAK_PORT", "/dev/serial/by-id",
                                 "ports [--json] [--no-probe]", "Ports/COMn", "--version", "UNIT=FILE",
                                 "-q, --quiet", "-v, --verbose", "help [COMMAND]",
                                 "--machine SERIAL", "--since DATE", "history --sync",
                                 "Exit status", "64  wrong usage", "129, 130, 143"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
}

// "download --help" and "help download" show that command's help alone.
TEST_F(CliTest, EachCommandHasItsOwnHelp)
{
    // `has` must be in the command's help; `not_of_others` is another command's heading, which
    // must not be.
    struct Own {
        const char* command;
        const char* has;
        const char* not_of_others;
    };
    // The line ends around a heading make it match only a line of its own, so a help text may
    // still mention another command in a sentence.
    const Own commands[] = {{"download", "--erase-eeprom", "\ncheck\n"},
                            {"check", "Reads each FILE", "\ndownload\n"},
                            {"ports", "--no-probe", "\ndownload\n"},
                            {"history", "history.jsonl", "\ndownload\n"}};
    for (const Own& own : commands) {
        const Finished flag = run({own.command, "--help"});
        const Finished word = run({"help", own.command});
        EXPECT_EQ(flag.status, 0) << own.command;
        // Both ways of asking must give the same text to the byte.
        EXPECT_EQ(flag.out, word.out) << own.command;
        EXPECT_EQ(flag.out.rfind(std::string("Usage:\n  tervak-cli ") + own.command, 0), 0u) << flag.out;
        EXPECT_NE(flag.out.find(own.has), std::string::npos) << own.command;
        EXPECT_EQ(flag.out.find(own.not_of_others), std::string::npos) << own.command;
        // A command's help must stay shorter than the general one.
        EXPECT_LT(flag.out.size(), run({"--help"}).out.size());
    }
    EXPECT_EQ(run({"help"}).out, run({"--help"}).out);
    const Finished unknown = run({"help", "flash"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("no help for 'flash'"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace clitest
