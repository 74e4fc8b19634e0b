// The registry settings store under Wine: values land in
// HKEY_CURRENT_USER\Software\Velmora\Download as REG_DWORD and REG_SZ, and
// read back as the store's rules say whatever another program put there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "base/utf.h"
#include "settings/site.h"

namespace {

constexpr const wchar_t* kKey = L"Software\\Velmora\\Download";

// Tests of the store on the user's key. Some go through the store's own functions, others through
// Put and Get straight to the registry, so that a mistake made alike in writing and reading still
// shows.
class SettingsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is closed before its key is deleted, so the next use opens it afresh and no
        // test works on a key that is already gone.
        Settings_close();
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    void TearDown() override
    {
        Settings_close();
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    // Writes a value as another program would, behind the store's back.
    void Put(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        // Creates the key if it is missing, so a value can be put there before the store is first
        // opened. A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and the data is stored as given: no terminating zero is added to a
        // string.
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A value as the registry holds it: its type and bytes.
    bool Get(const wchar_t* name, DWORD* type, std::vector<BYTE>* data)
    {
        // Two calls: the first, without a buffer, gives the size, the second fetches the bytes.
        // RRF_NOEXPAND keeps %VARIABLES% as they are stored. False means that the value or the
        // whole key is missing.
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, type, nullptr,
                         &size) != ERROR_SUCCESS)
            return false;
        data->resize(size);
        return RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, type,
                            data->data(), &size) == ERROR_SUCCESS;
    }
    bool KeyExists()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
};

TEST_F(SettingsRegistryTest, OpenCreatesTheKeyEmptyAndFirstReadsGiveDefaults)
{
    // Holds because SetUp deleted the key; otherwise the check after Settings_open would prove
    // nothing.
    ASSERT_FALSE(KeyExists());
    EXPECT_TRUE(Settings_open());
    EXPECT_TRUE(KeyExists());
    EXPECT_EQ(Settings_path(), "HKEY_CURRENT_USER\\Software\\Velmora\\Download");
    EXPECT_EQ(Settings_read("COM", 0), 0u);
    // The same missing name with another default: the first read must not have stored its 0.
    EXPECT_EQ(Settings_read("COM", 7), 7u);
    EXPECT_EQ(Settings_readpath("Folder"), "");
}

TEST_F(SettingsRegistryTest, EveryValueIsAFourByteDword)
{
    struct Case {
        const char* name;
        int32_t value;
    };
    // COM comes three times, so a later write must replace the earlier value. The -1 is stored as
    // 0xFFFFFFFF and read back as that unsigned number.
    const Case cases[] = {{"COM", 0}, {"COM", 5}, {"EEPROM", 1}, {"RAX", 0}, {"SEV", 1},
                          {"TOL", 1}, {"VIK", 0}, {"ZUN", 1}, {"COM", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        // No Settings_open comes first: a write has to work on a store that is still closed.
        Settings_write(c.name, c.value);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(Get(Widen(c.name).c_str(), &type, &data));
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        ASSERT_EQ(data.size(), 4u);
        uint32_t stored = 0;
        std::memcpy(&stored, data.data(), 4);
        EXPECT_EQ(stored, static_cast<uint32_t>(c.value));
        // The default 99 is none of the values in the table, so a read that missed the value would
        // show.
        EXPECT_EQ(Settings_read(c.name, 99), static_cast<uint32_t>(c.value));
    }
}

TEST_F(SettingsRegistryTest, ValuesSurviveClosingAndOpeningAgain)
{
    Settings_write("COM", 5);
    Settings_writepath("Folder", "C:\\Firmware\\Machine 7");
    // Closed between writing and reading, so the values have to come back through a newly opened
    // store.
    Settings_close();
    EXPECT_TRUE(Settings_open());
    EXPECT_EQ(Settings_read("COM", 0), 5u);
    EXPECT_EQ(Settings_readpath("Folder"), "C:\\Firmware\\Machine 7");
}

TEST_F(SettingsRegistryTest, ForeignValuesReadByTheirFourBytes)
{
    const uint32_t twelve = 12;
    // Its low four bytes alone would read as 3, so the 0 expected below shows that a longer value
    // is refused, not cut.
    const uint64_t big = 3;
    // Little-endian 5 in two bytes. The missing upper bytes count as zero and are not filled from
    // the default 9.
    const BYTE two[2] = {5, 0};
    const wchar_t text[] = L"COM5";  // 10 bytes with its zero
    Put(L"A", REG_DWORD, &twelve, 4);
    Put(L"B", REG_BINARY, &twelve, 4);  // the type is not looked at
    Put(L"C", REG_QWORD, &big, 8);  // longer than 4 bytes: the default
    Put(L"D", REG_SZ, text, sizeof text);
    Put(L"E", REG_BINARY, two, 2);  // shorter: what there is
    // Opened after the values were put there: opening must leave what is already in the key alone.
    Settings_open();
    EXPECT_EQ(Settings_read("A", 0), 12u);
    EXPECT_EQ(Settings_read("B", 0), 12u);
    EXPECT_EQ(Settings_read("C", 0), 0u);
    EXPECT_EQ(Settings_read("D", 4), 4u);
    EXPECT_EQ(Settings_read("E", 9), 5u);
    EXPECT_EQ(Settings_read("missing", 42), 42u);
}

TEST_F(SettingsRegistryTest, FolderIsAStringInUtf16ReadBackAsUtf8)
{
    // The two special characters take two and three bytes in UTF-8 but one UTF-16 unit each: 25
    // bytes here become 22 units, stored as 46 bytes with the terminating zero.
    const std::string folder = "C:\\Firmware\\M\xc3\xa4schine \xe2\x82\xac";
    Settings_writepath("Folder", folder);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Get(L"Folder", &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const std::wstring wide = Widen(folder);
    ASSERT_EQ(data.size(), (wide.size() + 1) * sizeof(wchar_t));
    // Compares the terminating zero too, as the size counts it.
    EXPECT_EQ(std::memcmp(data.data(), wide.c_str(), data.size()), 0);
    EXPECT_EQ(Settings_readpath("Folder"), folder);

    // A number under that name, or a string without its terminating zero.
    Settings_write("Folder", 3);
    // The number's bytes must not be taken for text; a value of another type reads as an empty
    // path.
    EXPECT_EQ(Settings_readpath("Folder"), "");
    // Eight bytes with no zero at the end, so the reader has to find the end of the string from
    // the size.
    const wchar_t bare[] = {L'D', L':', L'\\', L'x'};
    Put(L"Folder", REG_SZ, bare, sizeof bare);
    EXPECT_EQ(Settings_readpath("Folder"), "D:\\x");
}

TEST_F(SettingsRegistryTest, PortPathsAreNotKeptOnWindows)
{
    Settings_writeportpath(0, "\\\\.\\COM9");
    // Every port is asked, not just the one written, so a path kept under a wrong number would
    // show as well.
    for (int port = 0; port < 8; ++port)
        EXPECT_EQ(Settings_portpath(port), "");
    Settings_applyports();  // nothing to hand over; must not fail
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_FALSE(Get(L"Ports/COM1", &type, &data));
}

}  // namespace

namespace {

// The site's settings of the plant record: the computer's key, then the
// user's; the user's values win, except that the computer's MachineRequired
// cannot be turned off; a credentials path with %VARIABLES% is expanded.
class SiteRegistryTest : public ::testing::Test {
protected:
    // No store has to be closed here: each Site_load call in these tests is expected to see the
    // registry as it is at that moment.
    void SetUp() override { TearDown(); }
    void TearDown() override
    {
        // The computer's key is deleted as well, so these tests need the right to write under
        // HKEY_LOCAL_MACHINE.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Download");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velmora\\Download");
    }
    // The subkey is empty or begins with a backslash, as it is appended to the path directly.
    // REG_DWORD stores the number and ignores the text; the other types store the text with its
    // zero. Missing keys are created on the way.
    void Put(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type, const std::wstring& text,
             DWORD number = 0)
    {
        const std::wstring key = std::wstring(L"Software\\Velmora\\Download") + subkey;
        const LSTATUS status =
            type == REG_DWORD
                ? RegSetKeyValueW(root, key.c_str(), name, REG_DWORD, &number, sizeof number)
                : RegSetKeyValueW(root, key.c_str(), name, type, text.c_str(),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ASSERT_EQ(status, ERROR_SUCCESS);
    }
};

TEST_F(SiteRegistryTest, TheComputersKeyThenTheUsersAndTheSitesRuleStays)
{
    // With neither key present, nothing is required and no record is configured.
    EXPECT_FALSE(Site_load().machine_required);
    EXPECT_FALSE(Site_load().record.configured());

    Put(HKEY_LOCAL_MACHINE, L"", L"MachineRequired", REG_DWORD, L"", 1);
    Put(HKEY_LOCAL_MACHINE, L"\\Record", L"Connection", REG_SZ, L"DSN=plant");
    Put(HKEY_LOCAL_MACHINE, L"\\Record", L"Timeout", REG_DWORD, L"", 12);
    Put(HKEY_CURRENT_USER, L"", L"MachineRequired", REG_DWORD, L"", 0);
    Put(HKEY_CURRENT_USER, L"\\Record", L"Credentials", REG_EXPAND_SZ, L"%SystemRoot%\\plant.cred");
    SiteSettings site = Site_load();
    EXPECT_TRUE(site.machine_required);
    EXPECT_EQ(site.record.connection, "DSN=plant");
    EXPECT_EQ(site.record.timeout, 12);
    wchar_t root[MAX_PATH] = {};
    // The expected path is built from this process's own environment, so the test does not depend
    // on where Windows is installed.
    GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    EXPECT_EQ(site.record.credentials, Narrow(root) + "\\plant.cred");
    EXPECT_TRUE(site.warnings.empty());

    Put(HKEY_CURRENT_USER, L"\\Record", L"Connection", REG_SZ, L"Driver={PostgreSQL Unicode};Servername=db1");
    Put(HKEY_CURRENT_USER, L"\\Record", L"Timeout", REG_DWORD, L"", 0);
    site = Site_load();
    EXPECT_EQ(site.record.connection, "Driver={PostgreSQL Unicode};Servername=db1");
    // The user's 0 is refused, and the computer's 12 stays in force instead of the built-in
    // default. The connection set beside it is still taken.
    EXPECT_EQ(site.record.timeout, 12) << "an impossible time-out is not used";
    ASSERT_EQ(site.warnings.size(), 1u);
    EXPECT_NE(site.warnings[0].find("Timeout"), std::string::npos) << site.warnings[0];
}

// The release policy and the machine type: HKLM's RequireRelease holds
// against HKCU's 0, MachineType is HKLM's alone, and a value of the wrong
// type is not used but named (a REG_SZ "0" read as a number would be 0x30,
// and turn a policy on).
TEST_F(SiteRegistryTest, TheSitesPolicyHoldsAndValuesOfTheWrongTypeAreNotUsed)
{
    Put(HKEY_LOCAL_MACHINE, L"", L"RequireRelease", REG_DWORD, L"", 1);
    Put(HKEY_LOCAL_MACHINE, L"", L"MachineType", REG_SZ, L"M7");
    Put(HKEY_CURRENT_USER, L"", L"RequireRelease", REG_DWORD, L"", 0);
    Put(HKEY_CURRENT_USER, L"", L"MachineType", REG_SZ, L"M9");
    SiteSettings site = Site_load();
    EXPECT_TRUE(site.require_release);
    EXPECT_EQ(site.machine_type, "M7");
    // The user's M9 is passed over silently: a warning is for a value of the wrong type or range,
    // not for one that has no say.
    EXPECT_TRUE(site.warnings.empty());
    // A user may turn the policy on for themselves.
    TearDown();
    // TearDown has emptied both keys, so the policy can only come from this value.
    Put(HKEY_CURRENT_USER, L"", L"RequireRelease", REG_DWORD, L"", 1);
    EXPECT_TRUE(Site_load().require_release);

    struct Case {
        HKEY root;
        const wchar_t* subkey;
        const wchar_t* name;
        DWORD type;
        const wchar_t* text;
    };
    // One wrong value in each row. The strings are chosen to look usable: "1" would turn a rule
    // on, and EraseEepromAtStart's "0" would turn the erasing off. For the REG_DWORD rows the text
    // is unused and Put stores the 7 passed below.
    const Case wrong[] = {
        {HKEY_LOCAL_MACHINE, L"", L"RequireRelease", REG_SZ, L"0"},
        {HKEY_CURRENT_USER, L"", L"RequireRelease", REG_SZ, L"0"},
        {HKEY_LOCAL_MACHINE, L"", L"RequireRelease", REG_EXPAND_SZ, L"1"},
        {HKEY_LOCAL_MACHINE, L"", L"MachineRequired", REG_SZ, L"1"},
        {HKEY_LOCAL_MACHINE, L"", L"EraseEepromAtStart", REG_SZ, L"0"},
        {HKEY_LOCAL_MACHINE, L"", L"MachineType", REG_DWORD, L""},
        {HKEY_LOCAL_MACHINE, L"\\Record", L"Timeout", REG_SZ, L"9"},
        {HKEY_LOCAL_MACHINE, L"\\Record", L"Connection", REG_DWORD, L""},
        {HKEY_CURRENT_USER, L"\\Record", L"Credentials", REG_DWORD, L""},
    };
    for (const Case& c : wrong) {
        const std::string name = Narrow(c.name);
        SCOPED_TRACE(name + (c.root == HKEY_LOCAL_MACHINE ? " in HKLM" : " in HKCU") + " of type " +
                     std::to_string(c.type));
        // Clears the row before, or its warning would be counted again and the check for exactly
        // one would fail.
        TearDown();
        Put(c.root, c.subkey, c.name, c.type, c.text, 7);
        site = Site_load();
        // Every setting is checked in every round, so a wrong value must neither take effect
        // itself nor disturb the others.
        EXPECT_FALSE(site.require_release);
        EXPECT_FALSE(site.machine_required);
        EXPECT_TRUE(site.erase_eeprom_at_start);
        EXPECT_EQ(site.machine_type, "");
        EXPECT_FALSE(site.record.configured());
        EXPECT_EQ(site.record.credentials, "");
        EXPECT_EQ(site.record.timeout, record::SHARED_TIMEOUT_DEFAULT);
        ASSERT_EQ(site.warnings.size(), 1u);
        // The space before the name and the words after it pin the whole name, so a longer name
        // that ends the same way would not match.
        EXPECT_NE(site.warnings[0].find(" " + name + " is not used: it must be a "), std::string::npos)
            << site.warnings[0];
    }
}

}  // namespace
