// The settings store: the INI file at the XDG configuration location, the
// 4-byte reading of values, silent failures and the port table.
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial/uart.h"
#include "settings/port_table.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
};

TEST_F(SettingsTest, StoreIsVelmoraDownloadUnderTheConfigurationHome)
{
    EXPECT_EQ(Settings_path(), env.ConfigHome() + "/Velmora/Download.conf");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Settings_path())));
    // Opening creates the key, empty.
    EXPECT_TRUE(Settings_open());
    const QFileInfo file(QString::fromStdString(Settings_path()));
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 0);
}

TEST_F(SettingsTest, WrittenValuesReadBackAndLandInTheFile)
{
    Settings_write("COM", 5);
    for (const char* name : {"EEPROM", "RAX", "SEV"})
        Settings_write(name, 1);
    Settings_write("TOL", 0);
    EXPECT_EQ(Settings_read("COM", 0), 5u);
    EXPECT_EQ(Settings_read("RAX", 0), 1u);
    EXPECT_EQ(Settings_read("TOL", 9), 0u);
    // Already on disk, as another process would see it.
    EXPECT_EQ(uitest::StoredSetting("COM"), "5");
    EXPECT_EQ(uitest::StoredSetting("EEPROM"), "1");
    Settings_close();
    EXPECT_EQ(Settings_read("SEV", 0), 1u);
}

TEST_F(SettingsTest, ValuesThatAreNotThirtyTwoBitNumbersReadAsTheDefault)
{
    const std::pair<const char*, uint32_t> numbers[] = {
        {"0", 0u}, {"7", 7u}, {"12", 12u}, {"4294967295", 4294967295u}, {"-1", 4294967295u},
        {"-2147483648", 2147483648u}};
    for (const auto& [text, value] : numbers) {
        uitest::StoreSetting("COM", text);
        EXPECT_EQ(Settings_read("COM", 3), value) << text;
    }
    for (const char* text : {"4294967296", "-2147483649", "/dev/ttyUSB0", "COM5", "", "5x",
                             "0x10", "1,2"}) {
        uitest::StoreSetting("COM", text);
        EXPECT_EQ(Settings_read("COM", 3), 3u) << text;
    }
    EXPECT_EQ(Settings_read("missing", 42), 42u);
}

TEST_F(SettingsTest, NegativeValuesAreStoredAsTheirFourBytes)
{
    Settings_write("COM", -1);
    EXPECT_EQ(uitest::StoredSetting("COM"), "4294967295");
    EXPECT_EQ(Settings_read("COM", 0), 4294967295u);
}

TEST_F(SettingsTest, AStoreThatCannotBeCreatedGivesDefaultsAndLosesWrites)
{
    // The configuration home is a plain file: no directory can be made there.
    const std::string blocker = env.Root() + "/blocker";
    uitest::WriteFile(blocker, "x");
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    EXPECT_FALSE(Settings_open());
    Settings_write("COM", 4);
    EXPECT_EQ(Settings_read("COM", 0), 0u);
    EXPECT_EQ(Settings_portpath(0), "");
    EXPECT_EQ(uitest::StoredSetting("COM"), QString());
}

TEST_F(SettingsTest, PortTableGoesToTheSerialChannel)
{
    uitest::StoreSetting("Ports/COM1", "/dev/ttyUSB0");
    uitest::StoreSetting("Ports/COM8", "/dev/serial/by-id/usb-FTDI_RS485-if00");
    EXPECT_EQ(Settings_portpath(0), "/dev/ttyUSB0");
    EXPECT_EQ(Settings_portpath(7), "/dev/serial/by-id/usb-FTDI_RS485-if00");
    EXPECT_EQ(Settings_portpath(1), "");
    EXPECT_EQ(Settings_portpath(8), "");
    EXPECT_EQ(Settings_portpath(-1), "");

    Uart_setpath(1, "/dev/stale");
    Settings_applyports();
    EXPECT_STREQ(Uart_path(0), "/dev/ttyUSB0");
    EXPECT_STREQ(Uart_path(7), "/dev/serial/by-id/usb-FTDI_RS485-if00");
    // A port without an entry stands for its default device again.
    EXPECT_STREQ(Uart_path(1), "/dev/ttyS1");
}

// The dialog's store writes the file with QSettings; the shared reader that
// the dialog and tervak-cli read the port table with must see exactly what
// QSettings itself reads back, for realistic device paths and odd ones.
TEST_F(SettingsTest, ThePortTableWrittenByTheStoreReadsTheSameThroughTheSharedReader)
{
    const QString paths[PORTTABLE_PORTS] = {
        QStringLiteral("/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0"),
        QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"),
        QStringLiteral("/home/operator/my ports/ttyUSB0"),
        QStringLiteral("/dev/serial/by-id/usb-Adapter,_Inc._RS485-if00"),
        QStringLiteral("/dev/100%-sure;\"quoted\"=#\\"),
        QStringLiteral(" /dev/leading and trailing "),
        QString::fromUtf8("/dev/serial/by-id/usb-Ger\xc3\xa4t_\xe2\x82\xac-if00"),
        QStringLiteral("@/dev/at\ttab"),
    };
    const char* const directions[PORTTABLE_PORTS] = {"auto", "kernel", "rts", "none", "", "rts", "auto", ""};
    for (int port = 0; port < PORTTABLE_PORTS; ++port) {
        const QString key = QStringLiteral("Ports/COM%1").arg(port + 1);
        uitest::StoreSetting(key, paths[port]);
        if (*directions[port])
            uitest::StoreSetting(key + QStringLiteral(".direction"), QString::fromLatin1(directions[port]));
    }
    // The store's own writes rewrite the file and must keep the table as it was.
    Settings_write("COM", 2);
    Settings_write("RAX", 1);
    Settings_close();

    const PortTable table = Porttable_load();
    EXPECT_TRUE(table.warnings.empty());
    for (int port = 0; port < PORTTABLE_PORTS; ++port) {
        const QString key = QStringLiteral("Ports/COM%1").arg(port + 1);
        EXPECT_EQ(uitest::StoredSetting(key), paths[port]) << port;
        EXPECT_EQ(QString::fromStdString(table.port[port].path), paths[port]) << port;
        EXPECT_EQ(Settings_portpath(port), table.port[port].path) << port;
        EXPECT_EQ(table.port[port].direction, directions[port]) << port;
        EXPECT_EQ(QString::fromStdString(table.port[port].direction),
                  uitest::StoredSetting(key + QStringLiteral(".direction"))) << port;
    }
    EXPECT_EQ(Settings_read("COM", 0), 2u);
}

}  // namespace

// The user's own "RequireRelease": the store and the port table's reader
// must see the same for every value the store may hold. (The policy in force
// is the site's, Site_load, which this value can only turn on.)
TEST(SettingsPolicy, TheDialogAndTheCommandLineReadTheSameReleasePolicy)
{
    uitest::PrivateEnvironment env;
    struct Case {
        const char* stored;  // as text in the file; null: written by the store as a number
        int32_t number;
        bool on;
    };
    const Case cases[] = {
        {nullptr, 1, true}, {nullptr, 0, false}, {nullptr, -1, true}, {nullptr, 7, true},
        {"yes", 0, false}, {"4294967296", 0, false}, {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : std::to_string(c.number));
        if (c.stored)
            uitest::StoreSetting(QStringLiteral("RequireRelease"), QString::fromLatin1(c.stored));
        else
            Settings_write("RequireRelease", c.number);
        Settings_close();
        EXPECT_EQ(Settings_read("RequireRelease", 0) != 0, c.on);
        EXPECT_EQ(Porttable_load().require_release, c.on);
    }
}
