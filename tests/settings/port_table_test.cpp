// The port table reader: where the file is, what it reads from [Ports], how
// values written by QSettings are decoded, and what it refuses to guess.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial/uart.h"
#include "settings/port_table.h"
#include "support/hexgen.h"

namespace {

// Writes small configuration files into a temporary directory and checks the PortTable that
// Porttable_read makes of them: path and direction for each port, the release flag, and the
// warnings for values it will not interpret. The read helper does the round trip and itself
// expects success, so missing files are tested by calling Porttable_read directly. The last tests
// pass a table on to Porttable_apply, which changes the global Uart settings; they begin with a
// stale setting to show that it is replaced, and afterwards put the defaults back.
class PortTableTest : public ::testing::Test {
protected:
    PortTableTest()
    {
        // mkdtemp overwrites the six X in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/porttable-XXXXXX";
        root_ = mkdtemp(name);
        file_ = root_ + "/Download.conf";
    }
    // GoogleTest makes a new fixture object for each test, so no file carries over from one test
    // to the next.
    ~PortTableTest() override { std::filesystem::remove_all(root_); }

    // Rewrites the same file on each call, so a loop over cases can use it again and again; the
    // table is returned by value and does not depend on the file afterwards.
    PortTable read(const std::string& text)
    {
        EXPECT_TRUE(tvtest::write_file(file_, text));
        PortTable table;
        EXPECT_TRUE(Porttable_read(file_, &table));
        return table;
    }

    std::string root_;
    std::string file_;
};

TEST_F(PortTableTest, ReadsEveryPortAndItsDirectionFromThePortsSection)
{
    // COMn is stored in port[n - 1]. The same keys under [General] and [Other] must not leak in.
    // COM9 and COM0 lie outside COM1 to COM8 and COM2.speed is no known key; all three are passed
    // over without a warning. CRLF line ends and blanks around '=' are accepted.
    const PortTable table = read(
        "[General]\nCOM=3\nCOM1=/dev/not-this-one\n\n"
        "[Ports]\r\n"
        "COM1=/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0\r\n"
        "COM1.direction=auto\n"
        "COM3 = /dev/ttyUSB0\n"
        "COM3.direction=rts\n"
        "COM8=/dev/ttyAMA0\n"
        "COM8.direction=kernel\n"
        "COM9=/dev/ttyUSB9\nCOM0=/dev/ttyUSB8\nCOM2.speed=9600\n"
        "[Other]\nCOM2=/dev/not-this-one-either\n");

    EXPECT_EQ(table.port[0].path, "/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0");
    EXPECT_EQ(table.port[0].direction, "auto");
    EXPECT_EQ(table.port[1].path, "");
    EXPECT_EQ(table.port[1].direction, "");
    EXPECT_EQ(table.port[2].path, "/dev/ttyUSB0");
    EXPECT_EQ(table.port[2].direction, "rts");
    EXPECT_EQ(table.port[7].path, "/dev/ttyAMA0");
    EXPECT_EQ(table.port[7].direction, "kernel");
    for (int i : {3, 4, 5, 6})
        EXPECT_EQ(table.port[i].path, "") << i;
    EXPECT_TRUE(table.warnings.empty());
}

// The release policy that tervak-cli reads beside the table: [General]
// RequireRelease, a number as the store keeps it; anything else is off,
// with a warning.
TEST_F(PortTableTest, ReadsTheReleasePolicyFromTheGeneralSection)
{
    struct Case {
        const char* text;
        bool on;
        bool warned;
    };
    // Any number but zero turns the policy on. The accepted range runs from the smallest signed to
    // the largest unsigned 32-bit value, -2147483648 to 4294967295, and one step beyond either end
    // is off with a warning. Of two lines the later counts. Under [Ports] the key means nothing
    // and draws no warning.
    const Case cases[] = {
        {"[General]\nRequireRelease=1\n", true, false},
        {"[General]\nRequireRelease=\"1\"\n", true, false},
        {"[General]\nRequireRelease=4294967295\n", true, false},
        {"[General]\nRequireRelease=-2147483648\n", true, false},
        {"[General]\nRequireRelease=0\n", false, false},
        {"[General]\nRequireRelease=1\nRequireRelease=0\n", false, false},
        {"[General]\nRequireRelease=true\n", false, true},
        {"[General]\nRequireRelease=4294967296\n", false, true},
        {"[General]\nRequireRelease=-2147483649\n", false, true},
        {"[General]\nRequireRelease=-\n", false, true},
        {"[Ports]\nRequireRelease=1\n", false, false},
        {"RequireRelease=1\n", true, false},  // before any section: [General] to QSettings
        {"[General]\nCOM=1\n", false, false},
    };
    for (const Case& c : cases) {
        // All cases share the same checks, so the trace is what tells which text failed.
        SCOPED_TRACE(c.text);
        const PortTable table = read(c.text);
        EXPECT_EQ(table.require_release, c.on);
        EXPECT_EQ(!table.warnings.empty(), c.warned);
    }
}

TEST_F(PortTableTest, AMissingFileIsAnEmptyTable)
{
    PortTable table;
    // Left in the table on purpose: the reader has to clear what the caller passes in, even when
    // there is no file to read.
    table.port[0].path = "stale";
    EXPECT_FALSE(Porttable_read(root_ + "/none.conf", &table));
    EXPECT_EQ(table.port[0].path, "");
    EXPECT_FALSE(Porttable_read(root_, &table)) << "a directory is no table";
}

// One value line as QSettings or a hand would write it, and what QSettings
// itself reads back as the text (checked by hand against QSettings).
struct ValueCase {
    const char* line;      // after "COM2="
    const char* expected;  // the path; null: not read, with a warning
};

TEST_F(PortTableTest, ValuesAreDecodedAsQSettingsReadsThem)
{
    // \x takes hex digits up to the first other character, so \x41z is 'A' and then 'z'. \x263a is
    // U+263A, the three UTF-8 bytes E2 98 BA, and \101 is octal for 'A'. An unknown escape such as
    // \q vanishes with its letter. Outside quotes ';' ends the value, while inside them a ';' with
    // no blank before it is kept. A leading @@ stands for one '@'.
    const ValueCase cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/my port", "/dev/my port"},
        {"  /dev/ttyUSB1  ", "/dev/ttyUSB1"},
        {"\"/dev/a,b\"", "/dev/a,b"},
        {"\" lead trail \"", " lead trail "},
        {"\"/dev/q\\\"uo\\\\te;semi=eq#hash\"", "/dev/q\"uo\\te;semi=eq#hash"},
        {"/dev/100%x", "/dev/100%x"},
        {"/dev/\xc3\xbcn\xc3\xaf\xe2\x82\xac", "/dev/\xc3\xbcn\xc3\xaf\xe2\x82\xac"},
        {"@@at", "@at"},
        {"@foo", "@foo"},
        {"a\\tb\\nc", "a\tb\nc"},
        {"\\x41z", "Az"},
        {"\"\\x263a\"", "\xe2\x98\xba"},
        {"\\101", "A"},
        {"a\\qb", "ab"},
        {"a\"b\"c", "abc"},
        {"a;b", "a"},
        {"/dev/ttyUSB2 ; the adapter on the left", "/dev/ttyUSB2"},
        {"", ""},
        // QSettings reads these as something other than one text.
        {"a,b", nullptr},
        {"a,", nullptr},
        {"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12)", nullptr},
        {"@ByteArray(/dev/ttyUSB0)", nullptr},
        // Continued on the next line, which QSettings joins.
        {"/dev/tty\\", nullptr},
        // The limit of inih: " ;" starts a comment even inside quotes.
        {"\"/dev/a ;b\"", nullptr},
    };
    for (const ValueCase& c : cases) {
        // The COM3 line follows directly, so each case also shows that the value before it, such
        // as one ending in a backslash, does not swallow the next line.
        const PortTable table = read(std::string("[Ports]\nCOM2=") + c.line + "\nCOM3=/dev/next\n");
        EXPECT_EQ(table.port[1].path, c.expected ? c.expected : "") << c.line;
        // A refused value gives exactly one warning, and a decoded one gives none.
        EXPECT_EQ(table.warnings.size(), c.expected ? 0u : 1u) << c.line;
        EXPECT_EQ(table.port[2].path, "/dev/next") << c.line;
    }
}

TEST_F(PortTableTest, FileShapesReadAsQSettingsReadsThem)
{
    // The text contains a null byte, so its length has to come from sizeof; going through a plain
    // C string would cut it off there. The - 1 below leaves out the terminator.
    static const char garbage[] = "\x01\x02=\\x\n[[[\nCOM\0X=1\n";
    // %35 is the character '5', so COM%35 means COM5 and lands in port[4]. The garbage at the end
    // must not make the read fail, nor undo what was read before it.
    const PortTable table = read(
        "\xef\xbb\xbf"                        // a byte-order mark
        "[Ports]\n"
        "COM1=/dev/first\nCOM1=/dev/second\n" // the later line wins
        "COM2=/dev/x\n   continued\n"         // no continuation lines
        "\tCOM3=/dev/indented\n"              // blanks before a key
        "com4=/dev/lower-case-key\n"          // keys are case-sensitive
        "COM%35=/dev/escaped-key\n"           // %XX in a key
        "COM6: /dev/colon\n"                  // no '=': not a key of QSettings
        "; COM7=/dev/commented\n"
        "COM7.direction=none\n"
        "[ports]\nCOM8=/dev/lower-case-section\n"
        "[Ports]\nCOM3.direction=rts\n"       // a section may come back
        + std::string(garbage, sizeof garbage - 1));

    EXPECT_EQ(table.port[0].path, "/dev/second");
    EXPECT_EQ(table.port[1].path, "/dev/x");
    EXPECT_EQ(table.port[2].path, "/dev/indented");
    // The path came from the first [Ports] and the direction from the second: a section that
    // returns adds to the table and does not start it afresh.
    EXPECT_EQ(table.port[2].direction, "rts");
    EXPECT_EQ(table.port[3].path, "");
    EXPECT_EQ(table.port[4].path, "/dev/escaped-key");
    EXPECT_EQ(table.port[5].path, "");
    EXPECT_EQ(table.port[6].path, "");
    EXPECT_EQ(table.port[6].direction, "none");
    EXPECT_EQ(table.port[7].path, "");
}

TEST_F(PortTableTest, ALineTooLongForTheReaderIsDroppedWholeNeverCut)
{
    // The limit of 198 less the 5 characters of "COM1=" and the 18 of "/dev/serial/by-id/" leaves
    // 175, so this line has exactly the greatest length accepted.
    const std::string fits = "/dev/serial/by-id/" + std::string(198 - 5 - 18, 'f');
    // With "COM2=" this makes 5 + 18 + 300 = 323 characters, well over the limit.
    const std::string too_long = "/dev/serial/by-id/" + std::string(300, 'x');
    const PortTable table = read("[Ports]\nCOM1=" + fits + "\nCOM2=" + too_long + "\nCOM3=/dev/after\n");

    EXPECT_EQ(table.port[0].path, fits);
    EXPECT_EQ(table.port[1].path, "");
    EXPECT_EQ(table.port[2].path, "/dev/after");
    ASSERT_EQ(table.warnings.size(), 1u);
    EXPECT_NE(table.warnings[0].find("line 3: longer than 198 characters"), std::string::npos)
        << table.warnings[0];
}

TEST_F(PortTableTest, TheFileIsUnderTheConfigurationHome)
{
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied before the environment changes, because setenv and unsetenv may invalidate what
    // getenv returned. The pointers serve later only to tell whether the variable was set.
    const std::string config = saved_config ? saved_config : "";
    const std::string home = saved_home ? saved_home : "";

    setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(Porttable_file(), "/srv/config/Velmora/Download.conf");
    setenv("HOME", "/home/operator", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(Porttable_file(), "/home/operator/.config/Velmora/Download.conf");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Porttable_file(), "/home/operator/.config/Velmora/Download.conf");

    // A variable that was not set before is removed again, not left behind empty.
    saved_config ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST_F(PortTableTest, AppliedTableGivesEachPortItsPathOrItsDefault)
{
    // COM2 is missing from the table, so applying it must replace this path with the default and
    // not leave it alone.
    Uart_setpath(1, "/dev/stale");
    Porttable_apply(read("[Ports]\nCOM1=/dev/ttyUSB0\nCOM8=/dev/ttyACM0\n"));
    EXPECT_STREQ(Uart_path(0), "/dev/ttyUSB0");
    EXPECT_STREQ(Uart_path(1), "/dev/ttyS1");
    EXPECT_STREQ(Uart_path(7), "/dev/ttyACM0");
    for (int port = 0; port < MAXPORT; ++port)
        Uart_setpath(port, nullptr);
}

TEST_F(PortTableTest, AppliedTableGivesEachPortItsDirectionModeOrAuto)
{
    Uart_setdirection(4, UART_DIRECTION_KERNEL);  // stale, from an earlier table
    // NONE shows that the mode words are matched without regard to case. The word refused for COM6
    // leaves its direction blank, so the port ends up in auto like those not mentioned.
    const PortTable table = read(
        "[Ports]\nCOM1.direction=rts\nCOM2.direction=NONE\nCOM3.direction=kernel\n"
        "COM4.direction=auto\nCOM6.direction=sideways\n");
    ASSERT_EQ(table.warnings.size(), 1u);
    EXPECT_EQ(table.warnings[0], "line 6: COM6.direction is no direction mode (auto, kernel, rts, none): sideways");
    EXPECT_EQ(table.port[5].direction, "");
    Porttable_apply(table);
    const int expected[MAXPORT] = {UART_DIRECTION_RTS,  UART_DIRECTION_NONE, UART_DIRECTION_KERNEL,
                                   UART_DIRECTION_AUTO, UART_DIRECTION_AUTO, UART_DIRECTION_AUTO,
                                   UART_DIRECTION_AUTO, UART_DIRECTION_AUTO};
    for (int port = 0; port < MAXPORT; ++port)
        EXPECT_EQ(Uart_direction(port), expected[port]) << port;
    // The modes are global, so they are put back for the tests that follow.
    for (int port = 0; port < MAXPORT; ++port)
        Uart_setdirection(port, UART_DIRECTION_AUTO);
}

}  // namespace
