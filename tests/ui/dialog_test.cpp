// The download dialog without a run: its first texts, the restored port, the
// "Erase EEPROM" box as the site's setting starts it, the three result
// messages, the refresh by link state, Exit and closing while idle, and
// Start without a port.
#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "link/link.h"
#include "loader/load.h"
#include "serial/uart.h"
#include "ui/dialog.h"
#include "settings/settings.h"
#include "dialog/unitcontrol.h"
#include "ui_support.h"

namespace {

using uitest::Text;

// Tests write their files and settings before calling Open, since the dialog reads them as it
// starts. Declaring the dialog last destroys it first, while the Qt application its widgets need
// still exists.
class DialogTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::optional<TTervakDialog> dialog;

    void Open()
    {
        dialog.emplace();
        dialog->show();
    }
    // The cast gives null for a control that is not a check box, and callers use the result
    // unchecked, so pass only check box numbers.
    QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(dialog->Control(id)); }
    // Returns the zero-based index of the ticked port button, or -1 if none is ticked. More than
    // one tick fails the test.
    int TickedPort()
    {
        int ticked = -1;
        for (int i = 0; i < 8; ++i) {
            if (dialog->PortButton(i)->isChecked()) {
                EXPECT_EQ(ticked, -1) << "two ports ticked";
                ticked = i;
            }
        }
        return ticked;
    }
};

TEST_F(DialogTest, FirstTextsAndAMissingFile)
{
    // This line is the Intel HEX end-of-file record, so the file exists but carries no data.
    uitest::WriteFile("RAX.HEX", ":00000001FF\n");
    uitest::WriteFile("ZUN.HEX", ":00000001FF\n");
    Open();
    EXPECT_EQ(TheDialog, &*dialog);
    EXPECT_EQ(Text(&*dialog, 500), "Waiting for selection");
    EXPECT_EQ(Text(&*dialog, 503), "Turn OFF the processor. Select COM port. Press Start");
    EXPECT_EQ(Text(&*dialog, 501), "");
    EXPECT_EQ(Text(&*dialog, 502), "");
    // Each unit's controls are numbered from a base: the message at +0, the byte count at +1, a
    // further text at +2 and the progress bar at +3. The two files written above belong to the
    // bases 1000 and 5000.
    const std::pair<int, bool> units[] = {{1000, true}, {2000, false}, {3000, false},
                                          {4000, false}, {5000, true}};
    for (const auto& [base, present] : units) {
        EXPECT_EQ(Text(&*dialog, base), present ? "" : "FILE NOT FOUND !") << base;
        EXPECT_EQ(Text(&*dialog, base + 1), "0") << base;
        EXPECT_EQ(Text(&*dialog, base + 2), "") << base;
        EXPECT_EQ(qobject_cast<QProgressBar*>(dialog->Control(base + 3))->value(), 0);
        // The check box number follows from the base: 3000 / 1000 + 100 is 103.
        QCheckBox* box = Box(100 + base / 1000);
        // A unit without a file keeps its tick and is only disabled, so a tick alone does not say
        // that the file is there.
        EXPECT_TRUE(box->isChecked()) << base;
        EXPECT_EQ(box->isEnabled(), present) << base;
    }
    EXPECT_TRUE(Box(116)->isChecked());
    EXPECT_TRUE(Box(116)->isEnabled());
    for (int id = 6001; id <= 6010; ++id)
        EXPECT_EQ(Text(&*dialog, id), "0") << id;
    EXPECT_EQ(dialog->CurrentUnit, NO_UNIT);
    EXPECT_EQ(dialog->Running, 0);
    EXPECT_EQ(dialog->ExitRequested, 0);
    // The first five slots belong to the units shown. The rest stay null, so code that walks the
    // whole array has to check each pointer.
    for (int slot = 5; slot < MAXSTATION; ++slot)
        EXPECT_EQ(dialog->Units[slot], nullptr);
    dialog.reset();
    // The global pointer is cleared with the dialog, so later code does not reach a destroyed one.
    EXPECT_EQ(TheDialog, nullptr);
}

TEST_F(DialogTest, NoStoredPortTicksComOne)
{
    Open();
    EXPECT_EQ(TickedPort(), 0);
}

TEST_F(DialogTest, StoredPortSevenTicksComEight)
{
    // The stored number is the zero-based button index, so 7 is the eighth button.
    uitest::StoreSetting("COM", "7");
    Open();
    EXPECT_EQ(TickedPort(), 7);
}

TEST_F(DialogTest, StoredPortTwelveTicksNone)
{
    // The buttons have the indexes 0 to 7. A number beyond them is not clamped or replaced by a
    // default, so no button is ticked.
    uitest::StoreSetting("COM", "12");
    Open();
    EXPECT_EQ(TickedPort(), -1);
}

TEST_F(DialogTest, InitialisingAgainUnticksThePortBeforeRestoring)
{
    Open();
    ASSERT_EQ(TickedPort(), 0);
    // The value 12 ticks nothing, so a tick left over from the first initialisation would show up
    // here. The later 3 would likewise reveal two ticks.
    Settings_write("COM", 12);
    dialog->EvInitDialog();
    EXPECT_EQ(TickedPort(), -1);
    Settings_write("COM", 3);
    dialog->EvInitDialog();
    EXPECT_EQ(TickedPort(), 3);
}

TEST_F(DialogTest, StoredPortThatIsNoNumberTicksComOne)
{
    // Text that does not convert to a number counts as port 0, unlike a number out of range, which
    // ticks none.
    uitest::StoreSetting("COM", "COM5");
    Open();
    EXPECT_EQ(TickedPort(), 0);
}

struct ResultCase {
    bool failed;
    bool port_error;
    const char* title;
    const char* text;
    const char* status;
    const char* instruction;
};

const char* const kError =
    "Download terminated by an error. \nPlease verify that:\n1. Only relevant PCB's are "
    "selected.\n2. The cables are connected correctly.\n3. Whether a RS485 terminator has "
    "been mounted on the processor";
const char* const kPortError =
    "The selected COM port could not be used.\nPlease verify that:\n1. The COM port is "
    "installed and working correctly.\n2. Not already used by another application.\n";

TEST_F(DialogTest, ResultMessagesTheirTitlesAndStatusLines)
{
    // The first two rows differ only in port_error and expect the same result: a failed run takes
    // precedence over a port error. The COM port message appears only when failed is false.
    const ResultCase cases[] = {
        {true, false, "Error!", kError, "Terminated by an error.",
         "Turn OFF the processor. Check the cable. Check RS485 terminator"},
        {true, true, "Error!", kError, "Terminated by an error.",
         "Turn OFF the processor. Check the cable. Check RS485 terminator"},
        {false, true, "COM Port Error", kPortError, "Unable to open COM port",
         "Check the COM port, try using a different COM-port."},
        {false, false, "Information", "The selected software is now successfully installed!",
         "Completed successfully",
         "To update a new processor: \n 1. Turn OFF the processor 2. Connect cable 3. Press Start"},
    };
    Open();
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Both lines get the texts of a finished run, so that the watcher can tell whether
        // ShowResult changes them before or after its box.
        dialog->CommStatus.SetText("Disconnected");
        dialog->CommDescription.SetText("Please wait while the software is updated.");
        // A new watcher for each row starts the count of boxes at zero again. It has to be in
        // place before ShowResult, which returns only after its box has closed.
        uitest::BoxWatcher watcher(&*dialog);
        dialog->ShowResult(c.failed, c.port_error);
        ASSERT_EQ(watcher.Boxes().size(), 1u);
        const uitest::SeenBox& box = watcher.Boxes()[0];
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, c.text);
        // A failure is reported with the warning icon.
        EXPECT_EQ(box.icon, c.failed || c.port_error ? QMessageBox::Warning
                                                     : QMessageBox::Information);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_EQ(box.owner, &*dialog);
        // While the box is up, the lines still show the run's last state.
        EXPECT_EQ(box.status_line, "Disconnected");
        EXPECT_EQ(box.instruction_line, "Please wait while the software is updated.");
        EXPECT_EQ(Text(&*dialog, 500), c.status);
        EXPECT_EQ(Text(&*dialog, 503), c.instruction);
    }
}

TEST_F(DialogTest, RefreshShowsTheLinkStateAndTheStatistics)
{
    struct StateCase {
        int state;
        const char* status;
        const char* instruction;
    };
    // Only the states 1 to 4 have texts of their own. Every other value tried here, 0 and 9 as
    // well as 5, gives the fatal error text.
    const StateCase cases[] = {
        {1, "Waiting for connection", "Now turn ON the processor"},
        {2, "Connection established", "Please wait while the software is updated."},
        {3, "Disconnecting", "Please wait while the software is updated."},
        {4, "Disconnected", "Please wait while the software is updated."},
        {5, "FATAL ERROR. CONNECTION TERMINATED !",
         "Check the cable connections. Turn OFF the processor. Try a different COM port."},
        {0, "FATAL ERROR. CONNECTION TERMINATED !",
         "Check the cable connections. Turn OFF the processor. Try a different COM port."},
        {9, "FATAL ERROR. CONNECTION TERMINATED !",
         "Check the cable connections. Turn OFF the processor. Try a different COM port."},
    };
    Open();
    // Distinct consecutive values show a mixed-up field at once: control 6001 + i must read 11 +
    // i. The five link counters come first and the five serial ones follow.
    link_stats = LinkStats{11, 12, 13, 14, 15};
    uart_stats = UartStats{16, 17, 18, 19, 0xFFFFFFFFu};
    for (const StateCase& c : cases) {
        load_state = c.state;
        // A result of 1 means carry on. It becomes 0 once an exit has been requested.
        EXPECT_EQ(dialog->Refresh(), 1);
        EXPECT_EQ(Text(&*dialog, 500), c.status) << c.state;
        EXPECT_EQ(Text(&*dialog, 503), c.instruction) << c.state;
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Text(&*dialog, 6001 + i), QString::number(11 + i)) << 6001 + i;
    // The counters are shown as signed numbers.
    EXPECT_EQ(Text(&*dialog, 6010), "-1");

    // Only the displayed texts are reset. The next full Refresh would show the counters again.
    dialog->ClearStats();
    for (int id = 6001; id <= 6010; ++id)
        EXPECT_EQ(Text(&*dialog, id), "0") << id;
    EXPECT_EQ(link_stats.poll_frames, 11);  // the counters themselves stay

    // With an exit requested, Refresh returns 0 without touching the display. The status keeps the
    // text of state 9 although the state is now 1, and control 6001 stays at "0" although its
    // counter is 11.
    dialog->ExitRequested = 1;
    load_state = 1;
    EXPECT_EQ(dialog->Refresh(), 0);
    EXPECT_EQ(Text(&*dialog, 500), "FATAL ERROR. CONNECTION TERMINATED !");
    EXPECT_EQ(Text(&*dialog, 6001), "0");
    // These variables are global and outlive the dialog, so they are put back for the tests that
    // follow.
    load_state = 0;
    link_stats = LinkStats{};
    uart_stats = UartStats{};
}

TEST_F(DialogTest, RefreshUpdatesOnlyTheUnitUnderWay)
{
    uitest::WriteFile("RAX.HEX", ":00000001FF\n");
    uitest::WriteFile("SEV.HEX", ":00000001FF\n");
    Open();
    // The first unit gets a status too, so that its empty text below proves Refresh left it alone.
    station_status[0] = STATUS_ERASING_EEPROM;
    station_status[1] = STATUS_PROGRAMMING;
    load_bytes = 77;
    // Index 1 is the second unit, whose controls start at (1 + 1) * 1000 = 2000.
    dialog->CurrentUnit = 1;
    dialog->Refresh();
    EXPECT_EQ(Text(&*dialog, 2000), "Programming");
    EXPECT_EQ(Text(&*dialog, 2001), "77");
    EXPECT_EQ(Text(&*dialog, 1000), "");
    EXPECT_EQ(Text(&*dialog, 501), "");
    dialog->CurrentUnit = NO_UNIT;
    dialog->Erasing = 1;
    dialog->Refresh();
    EXPECT_EQ(Text(&*dialog, 501), "Erasing EEPROM");
    EXPECT_EQ(Text(&*dialog, 502), "00:00");
    // The station states and the byte count are global as well and must not leak into another
    // test.
    station_status[0] = station_status[1] = 0;
    load_bytes = 0;
}

TEST_F(DialogTest, ExitWhileIdleClosesAtOnce)
{
    Open();
    qobject_cast<QPushButton*>(dialog->Control(IDCANCEL))->click();
    EXPECT_FALSE(dialog->isVisible());
    // Exit closes the dialog with its own button number as the result.
    EXPECT_EQ(dialog->result(), IDCANCEL);
}

TEST_F(DialogTest, ExitOrCloseDuringARunOnlyAsksTheRunToStop)
{
    Open();
    // Setting the flag by hand imitates a run without starting one.
    dialog->Running = 1;
    // Asking CanClose has a side effect during a run: it refuses and sets ExitRequested, which
    // makes the next Refresh return 0.
    EXPECT_FALSE(dialog->CanClose());
    EXPECT_EQ(dialog->ExitRequested, 1);
    // Cleared so that the click below has to set it by itself.
    dialog->ExitRequested = 0;
    qobject_cast<QPushButton*>(dialog->Control(IDCANCEL))->click();
    EXPECT_EQ(dialog->ExitRequested, 1);
    EXPECT_TRUE(dialog->isVisible());
    // ExitRequested is still 1 at this point, so permission to close depends on Running alone.
    dialog->Running = 0;
    EXPECT_TRUE(dialog->CanClose());
}

TEST_F(DialogTest, StartWithNoPortTickedDoesNotRun)
{
    // A stored port beyond the eight buttons is how the dialog comes up with none ticked.
    uitest::StoreSetting("COM", "12");
    Open();
    uitest::BoxWatcher watcher(&*dialog);
    dialog->StartButton()->click();
    // The refusal is told only in the two status lines, and no message box interrupts the user.
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(dialog->Running, 0);
    EXPECT_TRUE(dialog->StartButton()->isVisible());
    EXPECT_EQ(Text(&*dialog, 500), "No COM port selected");
    EXPECT_EQ(Text(&*dialog, 503), "Select a COM port, then press Start");
    // Nothing was stored: the stored port is still the one that ticked none.
    EXPECT_EQ(Settings_read("COM", 0), 12u);
    EXPECT_EQ(uitest::StoredSetting("EEPROM"), QString());
    // A refused start must leave the port buttons usable, or the user could not follow the
    // instruction to select one.
    for (int port = 0; port < 8; ++port)
        EXPECT_TRUE(dialog->PortButton(port)->isEnabled()) << port;
}

// "Erase EEPROM" at every start: ticked, unless the computer's
// EraseEepromAtStart is 0; the user's own file cannot change that either way.
struct EraseAtStartCase {
    const char* name;
    const char* site;  // the computer's value; null: not set
    const char* user;  // the user's value; null: not set
    bool ticked;
};

// The rows pair the site's value with the user's. Only a site value of "0" or "false" clears the
// box, a value that is no number acts like none, and the user's value changes nothing in either
// direction.
const EraseAtStartCase kEraseAtStartCases[] = {
    {"NothingSet", nullptr, nullptr, true},
    {"SiteZero", "0", nullptr, false},
    {"SiteFalse", "false", nullptr, false},
    {"SiteOne", "1", nullptr, true},
    {"SiteZeroUserOne", "0", "1", false},
    {"SiteOneUserZero", "1", "0", true},
    {"UserZeroAlone", nullptr, "0", true},
    {"SiteNotANumber", "maybe", nullptr, true},
};

// Prints the row's name in GoogleTest's messages, since the default would dump the bytes of the
// structure.
void PrintTo(const EraseAtStartCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds a parameter to the dialog fixture, so these tests share its environment and its Open and
// Box helpers.
class EraseAtStart : public DialogTest, public ::testing::WithParamInterface<EraseAtStartCase> {};

TEST_P(EraseAtStart, TheEraseBoxStartsAsTheSiteSays)
{
    const EraseAtStartCase& c = GetParam();
    // A null value writes no file at all, which is a different case from a file with an unusable
    // value. Both files have to exist before Open.
    if (c.site)
        uitest::WriteFile(env.Root() + "/system-config/Velmora/Download.conf",
                          std::string("[General]\nEraseEepromAtStart=") + c.site + "\n");
    if (c.user)
        uitest::StoreSetting("EraseEepromAtStart", c.user);
    uitest::WriteFile("RAX.HEX", ":00000001FF\n");
    Open();
    EXPECT_EQ(Box(116)->isChecked(), c.ticked);
    EXPECT_TRUE(Box(116)->isEnabled());
    // Only RAX.HEX was written, yet all five unit boxes are ticked: neither a missing file nor the
    // erase setting affects these ticks.
    for (int id = 101; id <= 105; ++id)
        EXPECT_TRUE(Box(id)->isChecked()) << id;
    // Whatever was ticked before, every start ticks the boxes again as the site says.
    Box(116)->setChecked(!c.ticked);
    Box(101)->setChecked(false);
    // Both boxes were just put in the opposite state, so a repeated initialisation that kept the
    // old ticks would fail here.
    dialog->EvInitDialog();
    EXPECT_EQ(Box(116)->isChecked(), c.ticked);
    EXPECT_TRUE(Box(101)->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Settings, EraseAtStart, ::testing::ValuesIn(kEraseAtStartCases),
                         [](const ::testing::TestParamInfo<EraseAtStartCase>& info) {
                             // The names go to GoogleTest unchanged, so each row needs a unique
                             // one without blanks or punctuation.
                             return std::string(info.param.name);
                         });

// A port failure or a file error: a warning box whose title and first line
// are the caption, then the text as given, markup characters included.
TEST_F(DialogTest, NotificationsAppearInWarningBoxesOwnedByTheDialog)
{
    Open();
    // One watcher collects all three boxes in the order in which they appear.
    uitest::BoxWatcher watcher(&*dialog);
    ShowNotification("COM1 (/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0)",
                     "Input/output error <EIO>\nthe adapter was pulled out");
    ShowNotification("RAX.HEX", "ERROR IN HEXFILE: Duplicate address");
    ShowNotification("", "no caption");
    ASSERT_EQ(watcher.Boxes().size(), 3u);
    EXPECT_EQ(watcher.Boxes()[0].title,
              "COM1 (/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0)");
    // The text is the caption, a colon and a line break, followed by the message.
    EXPECT_EQ(watcher.Boxes()[0].text,
              "COM1 (/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0):\n"
              "Input/output error <EIO>\nthe adapter was pulled out");
    EXPECT_EQ(watcher.Boxes()[1].title, "RAX.HEX");
    EXPECT_EQ(watcher.Boxes()[1].text, "RAX.HEX:\nERROR IN HEXFILE: Duplicate address");
    // An empty caption is replaced by the program's name in the title, and the text then has no
    // caption line in front.
    EXPECT_EQ(watcher.Boxes()[2].title, "Tervak");
    EXPECT_EQ(watcher.Boxes()[2].text, "no caption");
    for (const uitest::SeenBox& box : watcher.Boxes()) {
        EXPECT_EQ(box.owner, &*dialog);
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        // Plain text is needed because messages can contain angle brackets. With Qt's automatic
        // detection, "<EIO>" could be taken for markup and vanish from the box.
        EXPECT_EQ(box.format, Qt::PlainText);
    }
}

}  // namespace
