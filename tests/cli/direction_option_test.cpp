// --direction sets the port's RS485 direction mode over the port table's
// "COMn.direction". A pseudo-terminal has neither the kernel's RS485 mode nor
// an RTS line: kernel and rts are refused there with the reason, none and
// auto (which comes to none) download.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace clitest {
namespace {

TEST_F(CliTest, DirectionModeComesFromTheOptionElseThePortTable)
{
    write_unit(0, unit_image(0, 300));
    start_machine();
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM3=" + device() + "\nCOM3.direction=rts\n"));

    Finished from_table = run({"download", "--json", "--port", "COM3"});
    Finished overridden = run({"download", "--json", "--port", "COM3", "--direction", "none"});
    Finished kernel = run({"download", "--json", "--port", device(), "--direction", "KERNEL"});
    Finished automatic = run({"download", "--json", "--port", device()});

    EXPECT_EQ(from_table.status, 2) << from_table.err;
    EXPECT_NE(from_table.err.find("no RTS line for direction rts"), std::string::npos) << from_table.err;
    nlohmann::json report = nlohmann::json::parse(from_table.out);
    EXPECT_EQ(report["direction"], "rts");
    EXPECT_TRUE(report["direction_used"].is_null()) << "the port never opened";

    ASSERT_EQ(overridden.status, 0) << overridden.err;
    report = nlohmann::json::parse(overridden.out);
    EXPECT_EQ(report["direction"], "none");
    EXPECT_EQ(report["direction_used"], "none");

    EXPECT_EQ(kernel.status, 2) << kernel.err;
    EXPECT_NE(kernel.err.find("no RS485 mode for direction kernel"), std::string::npos) << kernel.err;
    EXPECT_EQ(nlohmann::json::parse(kernel.out)["direction"], "kernel");

    ASSERT_EQ(automatic.status, 0) << automatic.err;
    report = nlohmann::json::parse(automatic.out);
    EXPECT_EQ(report["direction"], "auto");
    EXPECT_EQ(report["direction_used"], "none") << "auto touches no RTS on a pseudo-terminal";
    expect_image_received(0);
    EXPECT_EQ(machine().counters().disconnects, 2u);
}

}  // namespace
}  // namespace clitest
