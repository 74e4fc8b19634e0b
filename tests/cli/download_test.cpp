// tervak-cli download against the simulated machine: images received byte
// for byte, HEX errors, ports that cannot be used, the port table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace clitest {
namespace {

const char* const SUCCESS_TEXT = "The selected software is now successfully installed!";
const char* const ERROR_TEXT = "Download terminated by an error. \nPlease verify that:\n";
const char* const PORT_TEXT = "The selected COM port could not be used.\n";

const char* const STAT_LABELS[] = {
    "Poll frames transmitted :", "Data frames transmitted :", "Ack frames received :",
    "Nak frames received :",     "Retransmissions :",         "Line status errors :",
    "Char timeout errors :",     "Frame timeout errors :",    "Frame length errors :",
    "Frame checksum errors :"};

TEST_F(CliTest, EveryPresentUnitIsDownloadedByteForByte)
{
    write_unit(0, unit_image(0, 5000));
    write_unit(2, unit_image(2, 2100), {.record_bytes = 16, .start_segment = 0x8123,
                                        .start_offset = 0x0042});
    write_unit(4, unit_image(4, 700), {.start_record = false});
    start_machine();

    Finished result = run({"download", "--port", device(), "--erase-eeprom", "--dir", dir_.path()});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(SUCCESS_TEXT), std::string::npos) << result.out;
    expect_image_received(0);
    expect_image_received(2);
    expect_image_received(4);
    EXPECT_FALSE(machine().image(1).ended);
    EXPECT_FALSE(machine().image(3).ended);
    EXPECT_EQ(machine().counters().erases, 1u);
    EXPECT_EQ(machine().counters().disconnects, 1u);
}

TEST_F(CliTest, PlainOutputCarriesStatusesAndStatisticsWithoutControlCharacters)
{
    write_unit(1, unit_image(1, 1500));
    write_unit(3, unit_image(3, 900));
    start_machine();

    // Units named in any case and order run in station order.
    Finished result = run({"download", "--port", device(), "vik", "Sev"});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (char ch : result.out)
        EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "control character " << int(ch);
    size_t sev = result.out.find("SEV       1500  100%");
    size_t vik = result.out.find("VIK        900  100%");
    EXPECT_NE(sev, std::string::npos) << result.out;
    EXPECT_NE(vik, std::string::npos) << result.out;
    EXPECT_LT(sev, vik);
    // VIK's first line does not show SEV's 100 percent, which the sequencer
    // still holds until VIK's file is first read.
    EXPECT_NE(result.out.find("\nVIK          0    0%"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\nVIK          0  100%"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("SUCCESSFULLY DONE"), std::string::npos);
    EXPECT_NE(result.out.find("Link: Connection established - "), std::string::npos);
    for (const char* label : STAT_LABELS)
        EXPECT_NE(result.out.find(std::string("\n") + label + " "), std::string::npos) << label;
    expect_image_received(1);
    expect_image_received(3);
}

TEST_F(CliTest, OnATerminalTheRowsAreRedrawnInPlaceWithProgressBars)
{
    write_unit(0, unit_image(0, 3000));
    write_unit(4, unit_image(4, 800));
    start_machine();

    Finished result = run_cli_on_terminal({"download", "--port", device(), "--erase-eeprom"},
                                          dir_.path(), env());

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // Five lines (heading, link, three rows) drawn, then redrawn over themselves.
    EXPECT_NE(result.out.find("\x1b[5A"), std::string::npos);
    EXPECT_NE(result.out.find("\x1b[2K"), std::string::npos);
    EXPECT_NE(result.out.find("Link: Connection established - Please wait while the software is updated."),
              std::string::npos);
    EXPECT_NE(result.out.find("  RAX    [########################]    3000  100% "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  ZUN    [########################]     800  100% "), std::string::npos);
    size_t last_rax = result.out.rfind("  RAX    [");
    EXPECT_NE(result.out.find("SUCCESSFULLY DONE", last_rax), std::string::npos);
    EXPECT_NE(result.out.find(SUCCESS_TEXT, last_rax), std::string::npos);
    expect_image_received(0);
    expect_image_received(4);
}

// The row of a unit that reported a fatal error ends showing that error,
// not "NOT CONNECTED", although closing the link gave the station up.
TEST_F(CliTest, AUnitThatReportsAFatalErrorEndsShownAsFatalError)
{
    write_unit(1, unit_image(1, 3000));
    sim::Options options = fast_options();
    options.fatal_after[1] = 1;
    start_machine(options);

    Finished result = run({"download", "--port", device()});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const size_t verdict = result.out.find(ERROR_TEXT);
    ASSERT_NE(verdict, std::string::npos) << result.out;
    const size_t last_row = result.out.rfind("\nSEV ", verdict);
    ASSERT_NE(last_row, std::string::npos) << result.out;
    const std::string row = result.out.substr(last_row + 1, result.out.find('\n', last_row + 1) - last_row - 1);
    EXPECT_NE(row.find("FATAL ERROR"), std::string::npos) << row;
    EXPECT_EQ(result.out.find("NOT CONNECTED"), std::string::npos) << result.out;
}

// Every file is checked before the port opens: SEV's bad record refuses the
// whole run, RAX before it included, with SEV's line and the reader's text.
TEST_F(CliTest, MalformedHexFileRefusesTheRunBeforeTheFirstFrame)
{
    write_unit(0, unit_image(0, 1200));
    // SEV's third record carries a wrong checksum.
    std::string text = tvtest::make_hex(unit_image(1, 800));
    size_t third = text.find(':', text.find(':', text.find(':') + 1) + 1);
    size_t line_end = text.find('\r', third);
    char& last = text[line_end - 1];
    last = last == '0' ? '1' : '0';
    ASSERT_TRUE(tvtest::write_file(dir_ / "SEV.HEX", text));
    write_unit(2, unit_image(2, 600));
    start_machine();
    TempDir elsewhere;

    // Run from another directory: the diagnostic files belong in --dir.
    Finished result = run_cli({"download", "--port", device(), "--dir", dir_.path()},
                              elsewhere.path(), env());

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out.find("No release (plain folder)\n\nSEV.HEX line 3: Error in Intel Hex-file. Record checksum wrong\n"), 0u)
        << result.out;
    EXPECT_EQ(result.out.find(ERROR_TEXT), std::string::npos) << "no cable checklist: " << result.out;
    EXPECT_EQ(tvtest::read_file(dir_ / "HEXDUMP.ERR"), "Error in Intel Hex-file. Record checksum wrong");
    std::string dump = tvtest::read_file(dir_ / "HEXDUMP.TXT");
    EXPECT_EQ(dump, text.substr(0, dump.size()));
    EXPECT_GT(dump.size(), third);
    EXPECT_FALSE(file_exists(elsewhere / "HEXDUMP.ERR"));
    EXPECT_EQ(machine().counters().frames, 0u) << "not even RAX, before SEV, may be touched";
}

TEST_F(CliTest, AddressOutsideTheWindowRefusesTheRunWithoutDiagnosticFiles)
{
    write_unit(0, tvtest::make_image(7, {{0x7FFF0, 64}}));
    start_machine();

    Finished result = run({"download", "--port", device()});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out.find("No release (plain folder)\n\nRAX.HEX line 2: ERROR IN HEXFILE: Duplicate address\n"), 0u) << result.out;
    EXPECT_FALSE(file_exists(dir_ / "HEXDUMP.ERR"));
    EXPECT_EQ(machine().counters().frames, 0u);
}

TEST_F(CliTest, PortThatDoesNotExistExitsTwoWithTheReason)
{
    write_unit(0, unit_image(0, 100));
    const std::string missing = dir_ / "no-such-tty";

    Finished result = run({"download", "--port", missing});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_NE(result.out.find(PORT_TEXT), std::string::npos) << result.out;
    // The serial channel's reason, naming the device as it was given, once.
    EXPECT_NE(result.err.find(missing + ": no such device\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(missing), result.err.rfind(missing)) << result.err;
}

TEST_F(CliTest, ComPortIsLookedUpInThePerUserPortTable)
{
    write_unit(3, unit_image(3, 400));
    start_machine();
    const std::string missing = dir_ / "unplugged-adapter";
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM3=" + device() + "\nCOM5=" + missing + "\n"));

    Finished through_table = run({"download", "--port", "com3"});
    Finished unplugged = run({"download", "--port", "COM5"});

    EXPECT_EQ(through_table.status, 0) << through_table.out << through_table.err;
    expect_image_received(3);
    EXPECT_EQ(unplugged.status, 2) << unplugged.out << unplugged.err;
    EXPECT_NE(unplugged.err.find(missing), std::string::npos) << unplugged.err;
    EXPECT_EQ(machine().counters().disconnects, 1u);
}

// The direction mode stored beside a port reaches the channel: a pseudo-
// terminal has no kernel RS485 mode, so "kernel" must refuse to open it while
// "none" downloads; a mode that is none of the four is named and auto used.
TEST_F(CliTest, PortTableDirectionModeReachesThePort)
{
    write_unit(3, unit_image(3, 200));
    start_machine();
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM2=" + device() + "\nCOM2.direction=kernel\nCOM3=" +
                                       device() + "\nCOM3.direction=none\nCOM4=" + device() +
                                       "\nCOM4.direction=sideways\n"));

    Finished kernel = run({"download", "--port", "COM2"});
    EXPECT_EQ(kernel.status, 2) << kernel.out << kernel.err;
    EXPECT_NE(kernel.err.find("RS485"), std::string::npos) << kernel.err;
    EXPECT_EQ(machine().counters().disconnects, 0u) << "nothing may be sent on a refused port";

    Finished none = run({"download", "--port", "COM3"});
    EXPECT_EQ(none.status, 0) << none.out << none.err;
    expect_image_received(3);

    Finished unknown = run({"download", "--port", "COM4"});
    EXPECT_EQ(unknown.status, 0) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("COM4.direction"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("sideways"), std::string::npos) << unknown.err;
}

// The port table is read inside the program: a copy of it anywhere, on its
// own, looks a COM name up, names an entry it cannot read, and needs no Qt
// library (so that check and --help start as fast as the program can).
TEST_F(CliTest, AnyCopyOfTheProgramReadsThePortTableItselfWithoutQt)
{
    write_unit(3, unit_image(3, 200));
    start_machine();
    ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM3=" + device() + "\nCOM4=a,b\n"));
    TempDir bin;
    const std::string copy = bin / "tervak-cli";
    std::filesystem::copy_file(cli_program(), copy);

    Finished by_name = run_program(copy, {"download", "--port", "COM3"}, dir_.path(), env());

    EXPECT_EQ(by_name.status, 0) << by_name.out << by_name.err;
    expect_image_received(3);
    EXPECT_NE(by_name.err.find("tervak-cli: port table " + (dir_ / "config/Velmora/Download.conf") +
                               ", line 3: COM4 cannot be read: a,b\n"),
              std::string::npos) << by_name.err;
    Finished needed = run_program("/bin/sh", {"-c", "readelf -d '" + copy + "' | grep NEEDED"},
                                  dir_.path(), {});
    EXPECT_EQ(needed.status, 0) << needed.err;
    EXPECT_NE(needed.out.find("libinih"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("Qt"), std::string::npos) << needed.out;
}

TEST_F(CliTest, SimulatedMachineRunsWithoutHardware)
{
    write_unit(3, unit_image(3, 300));

    Finished result = run({"download", "--simulate", "--erase-eeprom", "VIK"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("simulated machine"), std::string::npos);
    EXPECT_NE(result.out.find("EEPROM"), std::string::npos);
    EXPECT_NE(result.out.find("Erasing EEPROM OK"), std::string::npos);
    EXPECT_NE(result.out.find("VIK        300  100%"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(SUCCESS_TEXT), std::string::npos);
}

}  // namespace
}  // namespace clitest
