// The Windows dialog's "Erase EEPROM" box at every start, under Wine: ticked
// with the other boxes, unless the computer's EraseEepromAtStart
// (HKEY_LOCAL_MACHINE\Software\Velmora\Download) is 0; the user's value of
// the same name (HKEY_CURRENT_USER) changes nothing either way.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dialog/dialog.h"
#include "dialog/layout_table.h"
#include "settings/settings.h"
#include "win32ui/win32_window.h"

namespace {

constexpr const wchar_t* kKey = L"Software\\Velmora\\Download";
constexpr int kEraseBox = 116;
constexpr DWORD kUnset = 0xFFFFFFFF;

struct EraseCase {
    const char* name;
    DWORD site;  // HKEY_LOCAL_MACHINE's value; kUnset: none
    DWORD user;  // HKEY_CURRENT_USER's value; kUnset: none
    bool ticked;
};

void PrintTo(const EraseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogEraseAtStart : public ::testing::TestWithParam<EraseCase> {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override
    {
        Settings_close();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    void Put(HKEY root, DWORD value)
    {
        if (value == kUnset)
            return;
        ASSERT_EQ(RegSetKeyValueW(root, kKey, L"EraseEepromAtStart", REG_DWORD, &value, sizeof value),
                  ERROR_SUCCESS);
    }
};

TEST_P(DialogEraseAtStart, TheEraseBoxStartsAsTheComputerSays)
{
    const EraseCase& c = GetParam();
    Put(HKEY_LOCAL_MACHINE, c.site);
    Put(HKEY_CURRENT_USER, c.user);
    TWin32Window window(*FindDialogTemplate(IDD_TERVAK), "Tervak erase test", TWin32Events{});
    ASSERT_TRUE(window.Create());
    {
        TTervakDlgClient client(window);
        client.Create();
        EXPECT_EQ(window.IsChecked(kEraseBox), c.ticked);
        for (int id = 101; id <= 105; ++id)
            EXPECT_TRUE(window.IsChecked(id)) << id;
        // Whatever was ticked before, a start ticks the boxes again as the computer says.
        window.SetCheck(kEraseBox, !c.ticked);
        window.SetCheck(101, false);
        client.EvInitDialog();
        EXPECT_EQ(window.IsChecked(kEraseBox), c.ticked);
        EXPECT_TRUE(window.IsChecked(101));
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, DialogEraseAtStart,
                         ::testing::Values(EraseCase{"NothingSet", kUnset, kUnset, true},
                                           EraseCase{"SiteZero", 0, kUnset, false},
                                           EraseCase{"SiteOne", 1, kUnset, true},
                                           EraseCase{"SiteZeroUserOne", 0, 1, false},
                                           EraseCase{"SiteOneUserZero", 1, 0, true},
                                           EraseCase{"UserZeroAlone", kUnset, 0, true}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
