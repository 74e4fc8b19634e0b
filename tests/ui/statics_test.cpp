// Caching static texts, the elapsed-time format, the status texts, and the
// unit control's refresh, reset and tick storage.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <string>

#include "link/link.h"
#include "loader/load.h"
#include "ui/dialogbase.h"
#include "settings/settings.h"
#include "dialog/statics.h"
#include "texts/texts.h"
#include "dialog/unitcontrol.h"
#include "ui_support.h"

namespace {

// Every test gets its own fixture object. The members are built in the order they are declared:
// the private directories first, then the QApplication, which must exist before any widget, then
// the dialog. They are destroyed in reverse, so the dialog goes while the application still lives;
// keep this order when adding members.
class StaticsTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    TDialog dialog{nullptr, IDD_TERVAK};
};

TEST_F(StaticsTest, FirstEmptyTextReachesTheWindowSecondDoesNot)
{
    // The control starts with the placeholder on the screen, so even an empty first text is a
    // change. A cache that simply began as "" would take it for equal and leave the placeholder
    // standing.
    TStrStatic text(dialog, 500);
    QLabel* label = uitest::Label(&dialog, 500);
    EXPECT_EQ(label->text(), kPlaceholderText);
    text.SetText("");
    EXPECT_EQ(label->text(), "");
    // Changed behind the cache's back: an equal text is not written again.
    label->setText("by hand");
    text.SetText("");
    EXPECT_EQ(label->text(), "by hand");
    text.SetText("Disconnected");
    EXPECT_EQ(label->text(), "Disconnected");
    // Writing to the label directly makes a skipped write visible: if "by hand" survives the next
    // SetText, the cache stopped it.
    label->setText("by hand");
    text.SetText("Disconnected");
    EXPECT_EQ(label->text(), "by hand");
    // Only an exact, case-sensitive match counts as equal.
    text.SetText("disconnected");
    EXPECT_EQ(label->text(), "disconnected");
}

TEST_F(StaticsTest, LongTextIsCutToNinetyNineCharacters)
{
    // The label and GetText() must agree on the cut text: of 150 characters both keep the first
    // 99.
    TStrStatic text(dialog, 503);
    const std::string long_text(150, 'x');
    text.SetText(long_text.c_str());
    EXPECT_EQ(uitest::Text(&dialog, 503).size(), 99);
    EXPECT_EQ(std::string(text.GetText()), long_text.substr(0, 99));
}

TEST_F(StaticsTest, FirstZeroReachesTheWindowAndEqualNumbersAreNotWritten)
{
    // Zero is the number a fresh cache could most easily mistake for already shown, so the first
    // SetValue(0) has to write "0" and only the second may be skipped.
    TNumStatic number(dialog, 6001);
    QLabel* label = uitest::Label(&dialog, 6001);
    number.SetValue(0);
    EXPECT_EQ(label->text(), "0");
    label->setText("by hand");
    number.SetValue(0);
    EXPECT_EQ(label->text(), "by hand");
    // The lowest 32-bit value is spelled as a subtraction because 2147483648 on its own does not
    // fit an int.
    const std::pair<int32_t, const char*> cases[] = {
        {7, "7"}, {-5, "-5"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto& [value, shown] : cases) {
        number.SetValue(value);
        EXPECT_EQ(label->text(), shown);
        EXPECT_EQ(number.GetValue(), value);
    }
}

TEST(ElapsedTime, MinutesAndSeconds)
{
    // Minutes never roll over into hours: 3600 s gives 60:00, and 6000 s gives 6000 / 60 = 100
    // minutes, so the field grows to three digits. Both parts are padded to at least two digits,
    // and a negative time shows as 00:00.
    const std::pair<long, const char*> cases[] = {
        {0, "00:00"},   {9, "00:09"},    {59, "00:59"},     {60, "01:00"},   {61, "01:01"},
        {600, "10:00"}, {3599, "59:59"}, {3600, "60:00"},   {6000, "100:00"}, {-4, "00:00"}};
    for (const auto& [seconds, shown] : cases)
        EXPECT_EQ(FormatElapsed(seconds), shown) << seconds;
}

TEST(StatusTexts, CodesOneToSevenHaveTextsOthersNone)
{
    // The index is the status code, and nullptr marks a code without a text: 0, 8 and 9. The loop
    // below runs to 10, the length of this table, so both must change together.
    const char* expected[] = {nullptr,           "Erasing",       "Programming",
                              "SUCCESSFULLY DONE", "FATAL ERROR",   "NOT CONNECTED",
                              "Erasing EEPROM OK", "Erasing EEPROM", nullptr, nullptr};
    for (int code = 0; code < 10; ++code) {
        if (expected[code])
            EXPECT_STREQ(texts::status_text(code), expected[code]) << code;
        else
            EXPECT_EQ(texts::status_text(code), nullptr) << code;
    }
    // The highest value a byte can hold, far beyond the table, must give no text either.
    EXPECT_EQ(texts::status_text(255), nullptr);
}

class UnitControlTest : public StaticsTest {
protected:
    // Runs after the fixture's members are built, so the private working directory is already
    // current and SEV.HEX lands there. The link variables are globals that outlive a test, hence
    // the reset. Only entry 1 of station_status is cleared; a test that refreshes another unit
    // sets that unit's entry itself.
    void SetUp() override
    {
        // A lone Intel HEX end-of-file record: no data bytes, address 0000, type 01, checksum FF.
        // The file exists but carries no image.
        uitest::WriteFile("SEV.HEX", ":00000001FF\n");
        station_status[1] = 0;
        load_bytes = 0;
        load_percent = 0;
    }
    // The cast gives null for an id that is not a check box, and the tests use the result
    // directly, so pass only ids of real boxes; the same holds for Bar and progress bars.
    QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(dialog.Control(id)); }
    QProgressBar* Bar(int id) { return qobject_cast<QProgressBar*>(dialog.Control(id)); }
};

TEST_F(UnitControlTest, FilePresenceDecidesTheStatusAndTheBox)
{
    // The ids after the file name are, in order, the check box, the status text, the byte count,
    // the elapsed time and the progress bar.
    TUnitControl sev(dialog, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    TUnitControl tol(dialog, 2, "TOL", "TOL.HEX", 103, 3000, 3001, 3002, 3003);
    // This unit has no file name and passes 0 for the fields it lacks, which leaves Bytes null and
    // GaugeId 0. FileFound is 0 as for the missing TOL.HEX, yet below its box stays enabled and no
    // file error is shown.
    TUnitControl eeprom(dialog, 0, "EEPROM", nullptr, 116, 501, 0, 502, 0);
    EXPECT_EQ(sev.FileFound, 1);
    EXPECT_EQ(tol.FileFound, 0);
    EXPECT_EQ(eeprom.FileFound, 0);
    EXPECT_EQ(eeprom.Bytes, nullptr);
    EXPECT_EQ(eeprom.GaugeId, 0);
    for (TUnitControl* unit : {&sev, &tol, &eeprom})
        unit->ResetDisplay(true);

    EXPECT_TRUE(sev.IsChecked());
    EXPECT_TRUE(Box(102)->isEnabled());
    EXPECT_EQ(uitest::Text(&dialog, 2000), "");
    // Tick and enabled state are separate: a missing file disables the box but does not clear its
    // tick.
    EXPECT_TRUE(tol.IsChecked());
    EXPECT_FALSE(Box(103)->isEnabled());
    EXPECT_EQ(uitest::Text(&dialog, 3000), "FILE NOT FOUND !");
    EXPECT_TRUE(eeprom.IsChecked());
    EXPECT_TRUE(Box(116)->isEnabled());
    EXPECT_EQ(uitest::Text(&dialog, 501), "");
    for (int id : {2001, 3001})
        EXPECT_EQ(uitest::Text(&dialog, id), "0") << id;
    for (int id : {2002, 3002, 502})
        EXPECT_EQ(uitest::Text(&dialog, id), "") << id;
    EXPECT_EQ(Bar(2003)->value(), 0);

    // After a run the box of the missing file is enabled, and disabled again
    // at the next Start.
    tol.Enable();
    EXPECT_TRUE(Box(103)->isEnabled());
    tol.SaveCheckState();
    EXPECT_FALSE(Box(103)->isEnabled());
    EXPECT_EQ(uitest::Text(&dialog, 3000), "FILE NOT FOUND !");
}

TEST_F(UnitControlTest, RefreshFollowsStationStatusBytesTimeAndProgress)
{
    TUnitControl sev(dialog, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    sev.ResetDisplay(true);

    // Code 0, as right after attaching, leaves the status text as it is.
    sev.Refresh();
    EXPECT_EQ(uitest::Text(&dialog, 2000), "");
    EXPECT_EQ(uitest::Text(&dialog, 2002), "00:00");
    EXPECT_NE(sev.StartTime, 0);

    // Refresh takes its input from these globals: the status from the unit's own entry, bytes and
    // percent from values that all units share.
    station_status[1] = STATUS_PROGRAMMING;
    load_bytes = 2048;
    load_percent = 42;
    sev.Refresh();
    EXPECT_EQ(uitest::Text(&dialog, 2000), "Programming");
    EXPECT_EQ(uitest::Text(&dialog, 2001), "2048");
    EXPECT_EQ(Bar(2003)->value(), 42);

    station_status[1] = 9;  // unknown: unchanged
    load_percent = 250;     // out of range: the bar stays within it
    sev.Refresh();
    EXPECT_EQ(uitest::Text(&dialog, 2000), "Programming");
    EXPECT_EQ(Bar(2003)->value(), 100);

    // The time counts from the first refresh.
    sev.StartTime -= 61;
    // Moving the start back by 61 s gives 1 * 60 + 1, so the field reads 01:01 without the test
    // having to wait.
    sev.Refresh();
    EXPECT_EQ(uitest::Text(&dialog, 2002), "01:01");

    station_status[1] = STATUS_DONE;
    sev.Refresh();
    EXPECT_EQ(uitest::Text(&dialog, 2000), "SUCCESSFULLY DONE");
}

TEST_F(UnitControlTest, SaveCheckStateStoresTheTickAndResetsOnlyTickedUnits)
{
    // Made before the unit controls, since FileFound is already settled once a control is
    // constructed.
    uitest::WriteFile("TOL.HEX", ":00000001FF\n");
    TUnitControl sev(dialog, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    TUnitControl tol(dialog, 2, "TOL", "TOL.HEX", 103, 3000, 3001, 3002, 3003);
    sev.ResetDisplay(true);
    tol.ResetDisplay(true);
    station_status[1] = station_status[2] = STATUS_DONE;
    load_bytes = 100;
    load_percent = 100;
    // Both units read the same load_bytes and load_percent, so each now shows 100 bytes and a full
    // bar, which gives the later checks something to find cleared or kept.
    sev.Refresh();
    tol.Refresh();
    Box(103)->setChecked(false);

    sev.SaveCheckState();
    tol.SaveCheckState();
    // The tick is stored under the unit's name as 1 or 0.
    EXPECT_EQ(Settings_read("SEV", 7), 1u);
    EXPECT_EQ(Settings_read("TOL", 7), 0u);
    // The ticked unit starts afresh; the unticked one keeps the last run's fields.
    EXPECT_EQ(uitest::Text(&dialog, 2000), "");
    EXPECT_EQ(uitest::Text(&dialog, 2001), "0");
    EXPECT_EQ(uitest::Text(&dialog, 2002), "");
    EXPECT_EQ(Bar(2003)->value(), 0);
    EXPECT_EQ(uitest::Text(&dialog, 3000), "SUCCESSFULLY DONE");
    EXPECT_EQ(uitest::Text(&dialog, 3001), "100");
    EXPECT_EQ(Bar(3003)->value(), 100);
    // Both boxes are locked after saving, whether ticked or not.
    EXPECT_FALSE(Box(102)->isEnabled());
    EXPECT_FALSE(Box(103)->isEnabled());
}

TEST_F(UnitControlTest, OnlyATickedBoxCountsAsChecked)
{
    TUnitControl sev(dialog, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    Box(102)->setTristate(true);
    // The middle case matters because Qt's own isChecked() is also true for a partially checked
    // box.
    const std::pair<Qt::CheckState, bool> cases[] = {
        {Qt::Unchecked, false}, {Qt::PartiallyChecked, false}, {Qt::Checked, true}};
    for (const auto& [state, checked] : cases) {
        Box(102)->setCheckState(state);
        EXPECT_EQ(sev.IsChecked(), checked) << state;
    }
}

}  // namespace

namespace {

// Controls that do not exist where the code expects them are programming
// errors: the process ends with the failed check.
TEST(UiAssertions, MisusedTemplatesAndIdsAreFatal)
{
    uitest::PrivateEnvironment env;
    uitest::App app;
    // EXPECT_DEATH runs its statement in a child process, so this test carries on after each
    // failed check. The pattern accepts any line number, so moving code does not break it, but the
    // message must be the last thing printed.
    EXPECT_DEATH(TDialog(nullptr, 1234),
                 "Assertion failed: template_ != nullptr, module dialog, line [0-9]+\n$");
    TDialog dialog(nullptr, IDD_TERVAK);
    EXPECT_DEATH(TStrStatic(dialog, IDOK),
                 "Assertion failed: label != nullptr, module statics, line [0-9]+\n$");
    EXPECT_DEATH(TNumStatic(dialog, 4242),
                 "Assertion failed: label != nullptr, module statics, line [0-9]+\n$");
    // Station index 0 is valid, so construction gets past the index check and fails on the box id
    // 1000.
    EXPECT_DEATH(TUnitControl(dialog, 0, "RAX", "RAX.HEX", 1000, 0, 0, 0, 0),
                 "Assertion failed: widget != nullptr, module unitcontrol, line [0-9]+\n$");
    // MAXSTATION is one past the last valid index.
    EXPECT_DEATH(TUnitControl(dialog, MAXSTATION, "X", nullptr, 0, 0, 0, 0, 0),
                 "Assertion failed: station_index >= 0 && station_index < MAXSTATION, "
                 "module unitcontrol, line [0-9]+\n$");
}

}  // namespace
