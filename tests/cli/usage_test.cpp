// Wrong usage exits 64 with a one-line hint; --help explains and exits 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace clitest {
namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the error line
};

class UsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitsSixtyFourWithAHint)
{
    write_unit(0, unit_image(0, 64));
    Finished result = run(GetParam().args);

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nusage: tervak-cli download"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("tervak-cli --help"), std::string::npos);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command"},
        UsageCase{"UnknownCommand", {"flash"}, "unknown command 'flash'"},
        UsageCase{"PortOutOfRange", {"download", "--port", "COM9"}, "unknown port 'COM9'"},
        UsageCase{"PortWithoutValue", {"download", "--port"}, "--port needs a value"},
        UsageCase{"UnknownOption", {"download", "--speed", "fast"}, "unknown option '--speed'"},
        UsageCase{"ValueForAFlag", {"download", "--json=yes"}, "--json takes no value"},
        UsageCase{"UnknownUnit", {"download", "RAX", "QUX"}, "unknown unit 'QUX'"},
        UsageCase{"NamedUnitWithoutFile", {"download", "SEV"}, "SEV is named but SEV.HEX cannot be read"},
        UsageCase{"MissingDirectory", {"download", "--dir", "no-such-dir"}, "cannot use the directory no-such-dir"},
        UsageCase{"SimulateWithDevicePath", {"download", "--simulate", "--port", "/dev/ttyUSB0"}, "--simulate"},
        UsageCase{"CheckWithoutFiles", {"check"}, "check needs at least one HEX file"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, NothingToDoIsAUsageError)
{
    Finished result = run({"download"});
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.err.find("nothing to do"), std::string::npos) << result.err;
}

TEST_F(CliTest, HelpExplainsCommandsOptionsAndExitStatus)
{
    for (const char* flag : {"--help", "-h"}) {
        Finished result = run({flag});
        EXPECT_EQ(result.status, 0);
        for (const char* part : {"download [--port PORT]", "check FILE", "--erase-eeprom",
                                 "--dir DIR", "--simulate", "--trace FILE", "--json",
                                 "Ports/COMn", "Exit status", "64  wrong usage"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(run({"download", "--help"}).status, 0);
}

}  // namespace
}  // namespace clitest
