// The download dialog's template as built: every control with its id, kind,
// text and place (the original 79, then the firmware folder's three and the
// release's four), the
// dialog units of the font, the picture the places make, the tab order, the
// default button and the keys Enter and Esc.
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/dialog.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace {

// One row of the expected template, in the order the dialog creates its controls. The tests
// compare row i with entry i of dialog.Controls(), so a row's position matters as much as its
// contents.
struct Expected {
    // One more than the row's index. It only labels failure messages, while the lookups use the
    // index, so the two must be kept in step by hand.
    int number;
    // -1 marks a control without an id of its own, such as a frame or a fixed label. Several rows
    // share it, so such controls are reached by index and the lookup by id is skipped for them.
    int id;
    // Compared with the exact name from the meta-object, so a subclass that declares Q_OBJECT
    // would no longer match its row.
    const char* qt_class;
    const char* text;  // null: none, or given at run time
    // In dialog units, not pixels. PxX converts x and width, PxY converts y and height.
    int x, y, width, height;
};

// New controls belong at the end. The tests reach frames and fixed labels by index (9 to 15, then
// 80, 82 and 86), so a row put in earlier shifts them all. The count 88 in the table test has to
// follow the number of rows.
const Expected kControls[] = {
    {1, 106, "QGroupBox", "Port", 12, 4, 360, 23},
    {2, 107, "QRadioButton", "COM1", 16, 12, 36, 12},
    {3, 108, "QRadioButton", "COM2", 61, 12, 36, 12},
    {4, 109, "QRadioButton", "COM3", 106, 12, 36, 12},
    {5, 110, "QRadioButton", "COM4", 151, 12, 36, 12},
    {6, 111, "QRadioButton", "COM5", 196, 12, 36, 12},
    {7, 112, "QRadioButton", "COM6", 241, 12, 36, 12},
    {8, 113, "QRadioButton", "COM7", 286, 12, 36, 12},
    {9, 114, "QRadioButton", "COM8", 331, 12, 36, 12},
    {10, -1, "QFrame", nullptr, 112, 132, 96, 70},
    {11, -1, "QFrame", nullptr, 112, 52, 96, 71},
    {12, -1, "QFrame", nullptr, 12, 132, 96, 70},
    {13, -1, "QFrame", nullptr, 212, 52, 96, 70},
    {14, -1, "QFrame", nullptr, 212, 132, 96, 70},
    {15, -1, "QFrame", nullptr, 12, 52, 96, 70},
    {16, -1, "QFrame", nullptr, 12, 208, 296, 60},
    {17, 116, "QCheckBox", "Erase EEPROM", 24, 47, 68, 12},
    {18, 101, "QCheckBox", "RAX", 124, 49, 36, 12},
    {19, 102, "QCheckBox", "SEV", 224, 49, 32, 12},
    {20, 103, "QCheckBox", "TOL", 24, 129, 32, 12},
    {21, 104, "QCheckBox", "VIK", 124, 129, 36, 12},
    {22, 105, "QCheckBox", "ZUN", 224, 129, 32, 12},
    {23, 1, "QPushButton", "&Start", 324, 52, 50, 14},
    {24, 2, "QPushButton", "E&xit", 324, 72, 50, 14},
    {25, 1000, "QLabel", nullptr, 120, 63, 84, 8},
    {26, -1, "QLabel", "Bytes :", 120, 79, 28, 8},
    {27, -1, "QLabel", "Time :", 120, 91, 28, 8},
    {28, 1001, "QLabel", nullptr, 152, 79, 48, 8},
    {29, 1002, "QLabel", nullptr, 152, 91, 52, 8},
    {30, 2000, "QLabel", nullptr, 220, 61, 84, 8},
    {31, -1, "QLabel", "Bytes :", 220, 77, 28, 8},
    {32, -1, "QLabel", "Time :", 220, 89, 28, 8},
    {33, 2001, "QLabel", nullptr, 252, 77, 48, 8},
    {34, 2002, "QLabel", nullptr, 252, 89, 52, 8},
    {35, 3000, "QLabel", nullptr, 20, 141, 84, 8},
    {36, -1, "QLabel", "Bytes :", 20, 157, 28, 8},
    {37, -1, "QLabel", "Time :", 20, 169, 28, 8},
    {38, 3001, "QLabel", nullptr, 52, 157, 48, 8},
    {39, 3002, "QLabel", nullptr, 52, 169, 52, 8},
    {40, 4000, "QLabel", nullptr, 120, 141, 84, 8},
    {41, -1, "QLabel", "Bytes :", 120, 157, 28, 8},
    {42, -1, "QLabel", "Time :", 120, 169, 28, 8},
    {43, 4001, "QLabel", nullptr, 152, 157, 48, 8},
    {44, 4002, "QLabel", nullptr, 152, 169, 52, 8},
    {45, 5000, "QLabel", nullptr, 220, 141, 84, 8},
    {46, -1, "QLabel", "Bytes :", 220, 157, 28, 8},
    {47, -1, "QLabel", "Time :", 220, 169, 28, 8},
    {48, 5001, "QLabel", nullptr, 252, 157, 48, 8},
    {49, 5002, "QLabel", nullptr, 252, 169, 52, 8},
    {50, 1003, "QProgressBar", nullptr, 120, 106, 80, 11},
    {51, 2003, "QProgressBar", nullptr, 220, 106, 76, 11},
    {52, 3003, "QProgressBar", nullptr, 20, 187, 80, 11},
    {53, 4003, "QProgressBar", nullptr, 120, 187, 80, 11},
    {54, 5003, "QProgressBar", nullptr, 220, 187, 80, 11},
    {55, 500, "QLabel", nullptr, 12, 28, 96, 16},  // two lines
    {56, 501, "QLabel", nullptr, 20, 61, 84, 8},
    {57, -1, "QLabel", "Time :", 20, 89, 28, 8},
    {58, 502, "QLabel", nullptr, 52, 89, 52, 8},
    {59, -1, "QLabel", "Poll frames transmitted :", 20, 220, 80, 8},
    {60, -1, "QLabel", "Data frames transmitted :", 20, 228, 84, 8},
    {61, -1, "QLabel", "Ack frames received :", 20, 236, 80, 8},
    {62, -1, "QLabel", "Nak frames received :", 20, 244, 76, 8},
    {63, -1, "QLabel", "Retransmissions :", 20, 252, 60, 8},
    {64, -1, "QLabel", "Line status errors :", 164, 220, 60, 8},
    {65, -1, "QLabel", "Char timeout errors :", 164, 228, 68, 8},
    {66, -1, "QLabel", "Frame timeout errors :", 164, 236, 72, 8},
    {67, -1, "QLabel", "Frame length errors :", 164, 244, 68, 8},
    {68, -1, "QLabel", "Frame checksum errors :", 164, 252, 84, 8},
    {69, 6001, "QLabel", nullptr, 108, 220, 48, 8},
    {70, 6002, "QLabel", nullptr, 108, 228, 48, 8},
    {71, 6003, "QLabel", nullptr, 108, 236, 48, 8},
    {72, 6004, "QLabel", nullptr, 108, 244, 48, 8},
    {73, 6005, "QLabel", nullptr, 108, 252, 48, 8},
    {74, 6006, "QLabel", nullptr, 244, 220, 48, 8},
    {75, 6007, "QLabel", nullptr, 244, 228, 48, 8},
    {76, 6008, "QLabel", nullptr, 244, 236, 48, 8},
    {77, 6009, "QLabel", nullptr, 244, 244, 48, 8},
    {78, 6010, "QLabel", nullptr, 244, 252, 48, 8},
    {79, 503, "QLabel", nullptr, 116, 28, 256, 20},
    // Additions: the Folder... button under Exit, the folder line below the statistics.
    {80, 120, "QPushButton", "&Folder...", 324, 92, 50, 14},
    {81, -1, "QLabel", "Folder :", 12, 272, 32, 8},
    {82, 504, "QLabel", nullptr, 44, 272, 328, 8},
    // Then the release line under the folder line, its warning sign, and Release... beside it.
    {83, -1, "QLabel", "Release :", 12, 285, 32, 8},
    {84, 506, "QLabel", nullptr, 44, 284, 10, 10},
    {85, 505, "QLabel", nullptr, 56, 285, 262, 8},
    {86, 121, "QPushButton", "&Release...", 324, 282, 50, 14},
    // The machine's serial number: its label and entry below the release line.
    {87, -1, "QLabel", "Machine :", 12, 300, 40, 8},
    {88, 122, "QLineEdit", nullptr, 56, 298, 120, 12},
};
// Rows 0 to 78 are the original template, so index 79, control #80, is the first addition. The
// overlap test splits the table here.
constexpr int kOriginalControls = 79;

// Measures the dialog's font independently of the dialog's own metrics, so that the expected pixel
// places are not taken from the values under test.
class LayoutTest : public ::testing::Test {
protected:
    // Members are built from top to bottom and destroyed in reverse, so the environment and the
    // application are there before the dialog and outlive it. Qt needs an application object
    // before any widget is made, so keep this order.
    uitest::PrivateEnvironment env;
    uitest::App app;
    TTervakDialog dialog;

    QWidget* ById(int id) { return dialog.Control(id); }
    // Pixels of dialog units, from the average width of A..Z and a..z.
    int PxX(int du) const { return (du * avg_width_ + 2) / 4; }
    // Eight vertical units are one character height, and adding 4 before the division rounds to
    // the nearest pixel. With a height of 13, 11 units give (143 + 4) / 8 = 18, where plain
    // division would give 17.
    int PxY(int du) const { return (du * char_height_ + 4) / 8; }

    void SetUp() override
    {
        // Taken from the dialog's actual font, so the expected places follow whatever size that
        // font has on the machine running the test.
        const QFontMetrics metrics(dialog.font());
        int total = 0;
        for (char c = 'A'; c <= 'Z'; ++c)
            total += metrics.horizontalAdvance(QChar(c));
        for (char c = 'a'; c <= 'z'; ++c)
            total += metrics.horizontalAdvance(QChar(c));
        // Adding half of 52 rounds the average to the nearest pixel: a total of 340 gives 366 / 52
        // = 7, and a total of 330 gives 356 / 52 = 6.
        avg_width_ = (total + 26) / 52;
        char_height_ = metrics.height();
    }

    int avg_width_ = 0;
    int char_height_ = 0;
};

TEST_F(LayoutTest, DialogIsTervakInTheSystemSansSerifAtEightPoints)
{
    EXPECT_EQ(dialog.windowTitle(), "Tervak");
    EXPECT_EQ(dialog.font().pointSize(), 8);
    // QFontInfo reports the font that Qt really resolved, while dialog.font() holds only the
    // request. A machine without this family therefore fails here, and not just in the pixel
    // places.
    EXPECT_EQ(QFontInfo(dialog.font()).family(), "DejaVu Sans");
    // Ties the dialog's own base units to the ones measured in SetUp. If this fails, expect the
    // geometry checks of the other tests to fail as well.
    EXPECT_EQ(dialog.Metrics().base_x, avg_width_);
    EXPECT_EQ(dialog.Metrics().base_y, char_height_);
    // The average of the letters, not the font's own average character width.
    EXPECT_GT(avg_width_, 3);
    // 38 units taller than the original 276: the folder, release and machine lines.
    EXPECT_EQ(dialog.size(), QSize(PxX(379), PxY(314)));
}

TEST_F(LayoutTest, SeventyNineControlsWithIdsKindsTextsAndPlacesThenTheAdditions)
{
    const QList<QWidget*>& controls = dialog.Controls();
    // These two must be ASSERTs: the loop below indexes both lists up to 87, and a shorter one
    // would be read past its end.
    ASSERT_EQ(controls.size(), 88);
    ASSERT_EQ(std::size(kControls), 88u);
    for (int i = 0; i < 88; ++i) {
        const Expected& e = kControls[i];
        QWidget* w = controls[i];
        // Adds the control's number and id to each failure in this pass, without which one of 88
        // similar checks could not be told from another.
        SCOPED_TRACE(testing::Message() << "control #" << e.number << " id " << e.id);
        EXPECT_EQ(w->parentWidget(), &dialog);
        EXPECT_EQ(TDialog::ControlId(w), e.id);
        EXPECT_STREQ(w->metaObject()->className(), e.qt_class);
        EXPECT_EQ(w->geometry(), QRect(PxX(e.x), PxY(e.y), PxX(e.width), PxY(e.height)));
        // The dialog is not shown in this test, so isVisible() would be false for every control.
        // isVisibleTo asks whether the control would appear if the dialog did. The warning sign
        // passes too, as it is hidden only when the dialog initialises.
        EXPECT_TRUE(w->isVisibleTo(&dialog));
        if (e.id != -1) {
            // The reverse of the ControlId check above: the id must lead back to this very widget,
            // so two controls sharing an id would fail here.
            EXPECT_EQ(ById(e.id), w);
        }
        // The order of these casts matters. QLabel derives from QFrame, so labels have to be
        // caught before the frame branch, or they would be checked for a sunken box.
        // QAbstractButton covers push buttons, radio buttons and check boxes together.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(button->text(), e.text);
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(group->title(), e.text);
            EXPECT_FALSE(group->focusPolicy() & Qt::TabFocus);
        } else if (auto* label = qobject_cast<QLabel*>(w); label && e.id == 506) {
            // The sign is a label that carries a picture, so it is kept out of the text and
            // alignment checks that the other labels get.
            EXPECT_FALSE(label->pixmap().isNull()) << "the warning sign";
        } else if (label) {
            // A null text means the label is filled at run time. Its content before and after that
            // is checked in the placeholder test.
            if (e.text) {
                EXPECT_EQ(label->text(), e.text);
            }
            EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
            EXPECT_FALSE(label->focusPolicy() & Qt::TabFocus);
        } else if (auto* entry = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(entry->text(), "");
            EXPECT_TRUE(entry->focusPolicy() & Qt::TabFocus);
            EXPECT_FALSE(entry->isReadOnly());
        } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            EXPECT_FALSE(bar->isTextVisible());
            EXPECT_EQ(bar->minimum(), 0);
            EXPECT_EQ(bar->maximum(), 100);
        } else if (auto* frame = qobject_cast<QFrame*>(w)) {
            EXPECT_EQ(frame->frameShape(), QFrame::Box);
            EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
        }
    }
}

TEST_F(LayoutTest, StartIsTheDefaultButtonAndExitIsNot)
{
    auto* start = qobject_cast<QPushButton*>(ById(1));
    auto* exit_button = qobject_cast<QPushButton*>(ById(2));
    ASSERT_TRUE(start && exit);
    EXPECT_TRUE(start->isDefault());
    EXPECT_FALSE(exit_button->isDefault());
    EXPECT_EQ(dialog.StartButton(), start);
}

TEST_F(LayoutTest, TabOrderRunsPortsBoxesStartExitThenFolderReleaseAndMachine)
{
    // The order differs from the order of creation in one place worth knowing: Erase EEPROM (116)
    // comes before the unit boxes, whose ids are lower.
    const std::vector<int> expected = {107, 108, 109, 110, 111, 112, 113, 114,
                                       116, 101, 102, 103, 104, 105, 1, 2, 120, 121, 122};
    std::vector<int> order;
    QWidget* w = ById(107);
    do {
        // The focus chain links all widgets, including labels and frames that Tab skips, so only
        // those accepting Tab focus are collected.
        if (w->focusPolicy() & Qt::TabFocus)
            order.push_back(TDialog::ControlId(w));
        w = w->nextInFocusChain();
    } while (w != ById(107) && order.size() < 40);
    // The chain may pass through the dialog itself; only controls count.
    order.erase(std::remove(order.begin(), order.end(), -1), order.end());
    // Comparing the whole list catches a missing or an extra tab stop as well as a wrong order.
    EXPECT_EQ(order, expected);
}

// Places relative to one another, in pixels: the picture of the dialog.
TEST_F(LayoutTest, PortRowFramesGridButtonsAndStatistics)
{
    const QRect group = ById(106)->geometry();
    for (int id = 107; id <= 114; ++id) {
        EXPECT_TRUE(group.contains(ById(id)->geometry())) << id;
        if (id > 107) {
            // right() is the last pixel inside a rectangle, so a greater x means no overlap. COM1
            // covers units 16 to 52 and COM2 begins at 61.
            EXPECT_GT(ById(id)->x(), ById(id - 1)->geometry().right()) << id;
        }
    }
    // The six unit frames: EEPROM, RAX, SEV above TOL, VIK, ZUN.
    const QList<QWidget*>& c = dialog.Controls();
    // The frames have no id, so they are taken by index, one less than their number in the table:
    // c[9] is control #10, the frame at 112, 132 that surrounds VIK.
    const QRect vik = c[9]->geometry(), rax = c[10]->geometry(), tol = c[11]->geometry();
    const QRect sev = c[12]->geometry(), zun = c[13]->geometry(), eeprom = c[14]->geometry();
    const QRect stats = c[15]->geometry();
    EXPECT_EQ(eeprom.top(), rax.top());
    EXPECT_EQ(rax.top(), sev.top());
    EXPECT_EQ(tol.top(), vik.top());
    EXPECT_EQ(vik.top(), zun.top());
    EXPECT_LT(eeprom.left(), rax.left());
    EXPECT_LT(rax.left(), sev.left());
    EXPECT_EQ(eeprom.left(), tol.left());
    EXPECT_EQ(rax.left(), vik.left());
    EXPECT_EQ(sev.left(), zun.left());
    EXPECT_GT(tol.top(), eeprom.bottom());
    EXPECT_GT(stats.top(), tol.bottom());
    EXPECT_GT(eeprom.top(), group.bottom());
    // Each box sits on its frame's upper edge.
    const std::pair<int, QRect> boxes[] = {{116, eeprom}, {101, rax}, {102, sev},
                                           {103, tol},    {104, vik}, {105, zun}};
    for (const auto& [id, frame] : boxes) {
        const QRect box = ById(id)->geometry();
        // Together the two checks make the box straddle the frame's top line. For RAX the box
        // spans units 49 to 61 and the frame begins at 52.
        EXPECT_LE(box.top(), frame.top()) << id;
        EXPECT_GE(box.bottom(), frame.top()) << id;
        EXPECT_GT(box.left(), frame.left()) << id;
        EXPECT_LT(box.right(), frame.right()) << id;
    }
    // Each unit's fields lie inside its frame.
    const std::pair<int, QRect> units[] = {{1000, rax}, {2000, sev}, {3000, tol}, {4000, vik}, {5000, zun}};
    for (const auto& [base, frame] : units) {
        // Each unit's ids are its base plus 0 to 3: the status text, the bytes, the time and the
        // progress bar. For RAX these are 1000 to 1003.
        for (int field = 0; field < 4; ++field)
            EXPECT_TRUE(frame.contains(ById(base + field)->geometry())) << base + field;
    }
    EXPECT_TRUE(eeprom.contains(ById(501)->geometry()));
    EXPECT_TRUE(eeprom.contains(ById(502)->geometry()));
    // Start above Exit, both right of the upper row.
    EXPECT_GT(ById(1)->x(), sev.right());
    EXPECT_EQ(ById(1)->x(), ById(2)->x());
    EXPECT_LT(ById(1)->geometry().bottom(), ById(2)->y());
    // Status line at the left under the ports, the instruction line to its right.
    EXPECT_GT(ById(500)->y(), group.bottom());
    EXPECT_GT(ById(503)->x(), ById(500)->geometry().right());
    EXPECT_LT(ById(500)->geometry().bottom(), ById(116)->y()) << "above the Erase EEPROM box";
    // Eight units are one character height, so 20 units leave room for two lines of instruction
    // text.
    EXPECT_EQ(ById(503)->height(), PxY(20));
    // Statistics: two columns of five numbers inside the statistics frame.
    for (int i = 0; i < 5; ++i) {
        // Row i pairs 6001 + i on the left with 6006 + i on the right, so the last row, i = 4,
        // compares 6005 with 6010.
        const QRect left = ById(6001 + i)->geometry(), right = ById(6006 + i)->geometry();
        EXPECT_TRUE(stats.contains(left)) << 6001 + i;
        EXPECT_TRUE(stats.contains(right)) << 6006 + i;
        EXPECT_EQ(left.top(), right.top());
        EXPECT_LT(left.right(), right.left());
        if (i > 0) {
            // 6000 + i is the left number of the row before: for i = 1 it is 6001, compared with
            // 6002 in this row.
            EXPECT_GT(left.top(), ById(6000 + i)->geometry().top());
        }
    }
}

TEST_F(LayoutTest, TheAdditionsCoverNoOriginalControlAndStayInTheDialog)
{
    const QList<QWidget*>& controls = dialog.Controls();
    // Child geometry is relative to the dialog, so the dialog's own area starts at 0, 0 and not at
    // its place on the screen.
    const QRect inside(QPoint(0, 0), dialog.size());
    for (int i = kOriginalControls; i < controls.size(); ++i) {
        const QRect added = controls[i]->geometry();
        EXPECT_TRUE(inside.contains(added)) << kControls[i].number;
        for (int j = 0; j < kOriginalControls; ++j) {
            // Only additions are compared with originals. Overlaps among the originals are
            // intended, as the boxes lie across their frames' edges, and pairs of additions are
            // covered by the relative checks below.
            EXPECT_FALSE(added.intersects(controls[j]->geometry()))
                << kControls[i].number << " covers " << kControls[j].number;
        }
    }
    // Folder... in Start's and Exit's column, below Exit; the folder line
    // below the statistics frame, as wide as the port group.
    const QRect folder = ById(120)->geometry();
    EXPECT_EQ(folder.x(), ById(2)->x());
    EXPECT_EQ(folder.size(), ById(2)->size());
    EXPECT_GT(folder.top(), ById(2)->geometry().bottom());
    const QRect line = ById(504)->geometry();
    EXPECT_GT(line.top(), controls[15]->geometry().bottom());
    // Labels without an id are reached by index here: 80 is "Folder :", 82 is "Release :" and 86
    // is "Machine :".
    EXPECT_EQ(controls[80]->x(), ById(106)->x());
    EXPECT_NEAR(line.right(), ById(106)->geometry().right(), 1);  // rounding of two widths
    EXPECT_FALSE(qobject_cast<QPushButton*>(ById(120))->isDefault());
    // The release line below the folder line, its label under the folder's;
    // the sign before it; Release... at its right, in Exit's column.
    const QRect release = ById(505)->geometry();
    EXPECT_GT(release.top(), line.bottom());
    EXPECT_EQ(controls[82]->x(), controls[80]->x());
    EXPECT_GT(release.left(), ById(506)->geometry().right());
    // The label ends at unit 44, exactly where the sign begins. This passes because right() is the
    // last pixel inside the label, so touching is allowed and overlapping is not.
    EXPECT_GT(ById(506)->x(), controls[82]->geometry().right());
    const QRect button = ById(121)->geometry();
    EXPECT_EQ(button.x(), ById(2)->x());
    EXPECT_EQ(button.size(), ById(2)->size());
    EXPECT_GT(button.left(), release.right());
    EXPECT_GT(button.top(), line.bottom());
    // With the next check, the button's height must enclose the release line: units 282 to 296
    // around 285 to 293.
    EXPECT_LE(button.top(), release.top());
    EXPECT_GE(button.bottom(), release.bottom());
    EXPECT_FALSE(qobject_cast<QPushButton*>(ById(121))->isDefault());
    // The machine entry right of its label, on a line below the release line,
    // the label under the folder's.
    const QRect entry = ById(122)->geometry(), label = controls[86]->geometry();
    EXPECT_GT(entry.top(), button.bottom());
    EXPECT_GT(entry.left(), label.right());
    EXPECT_EQ(label.left(), controls[80]->x());
    // The entry is taller than its label and starts above it, units 298 to 310 around 300 to 308,
    // which puts the two texts level.
    EXPECT_LT(entry.top(), label.top());
    EXPECT_GT(entry.bottom(), label.bottom()) << "the label level with the entry's text";
}

TEST_F(LayoutTest, TextsBeforeInitialisationArePlaceholdersAndAfterNone)
{
    // The labels whose text is set at run time. The warning sign 506 is left out because it holds
    // a picture, and the progress bars because they show no text.
    const std::vector<int> runtime = {1000, 1001, 1002, 2000, 2001, 2002, 3000, 3001, 3002,
                                      4000, 4001, 4002, 5000, 5001, 5002, 500,  501,  502,
                                      503,  6001, 6002, 6003, 6004, 6005, 6006, 6007, 6008,
                                      6009, 6010, 504,  505};
    for (int id : runtime)
        EXPECT_EQ(uitest::Text(&dialog, id), kPlaceholderText) << id;
    dialog.show();  // initialises before the first paint
    for (int id : runtime)
        EXPECT_NE(uitest::Text(&dialog, id), kPlaceholderText) << id;
    // The warning sign shows only for a refused release; this folder holds none.
    EXPECT_EQ(uitest::Text(&dialog, 505), "No release (plain folder)");
    // Hidden by the initialisation that show() triggers. Before that the sign counts as visible,
    // which the table test relies on.
    EXPECT_FALSE(ById(506)->isVisibleTo(&dialog));
}

TEST_F(LayoutTest, EnterGivesStartAndEscGivesExit)
{
    // COM1 stands for a device that does not exist: Start reports the port.
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(env.Root() + "/no-such-port"));
    // Applies the stored port path, so it has to follow StoreSetting and come before the key press
    // that makes Start open COM1.
    Settings_applyports();
    dialog.show();
    uitest::BoxWatcher watcher(&dialog);
    // The key goes to a port button and not to Start, so the run can only begin through the
    // dialog's default button. The watcher is created first so that it sees the box this raises.
    QTest::keyClick(ById(107), Qt::Key_Return);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "COM Port Error");
    EXPECT_TRUE(dialog.isVisible());

    // Sent to the same port button, which works only because the failed start left the dialog
    // open, as checked just above.
    QTest::keyClick(ById(107), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDCANCEL);
}

}  // namespace
