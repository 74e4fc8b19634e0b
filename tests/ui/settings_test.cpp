// The settings store: the INI file at the XDG configuration location, the
// 4-byte reading of values, silent failures and the port table.
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial/uart.h"
#include "ui/settings.h"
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

}  // namespace
