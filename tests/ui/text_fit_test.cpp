// Every text the dialog can show fits its control at the dialog's font: the
// status and instruction lines, the unit status, byte, time and statistics
// fields, and the fixed labels, boxes and buttons. A text that does not fit
// is cut on the screen ("FATAL ERROR. CONNECTION" instead of the whole line).
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "texts/texts.h"
#include "ui/dialog.h"
#include "ui_support.h"

namespace {

// What a text needs in a label, word-wrapped as the label draws it.
QSize Needed(const QLabel* label, const QString& text)
{
    const QFontMetrics metrics(label->font());
    const int width = label->contentsRect().width();
    return metrics
        .boundingRect(QRect(0, 0, width, 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      text)
        .size();
}

class TextFitTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    TTervakDialog dialog;

    // Every text of `texts` fits the label `id` in width and in lines.
    void ExpectFits(int id, const std::vector<QString>& texts)
    {
        const QLabel* label = uitest::Label(&dialog, id);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->wordWrap()) << id << ": a text longer than a line must wrap";
        const QRect area = label->contentsRect();
        for (const QString& text : texts) {
            const QSize need = Needed(label, text);
            EXPECT_LE(need.width(), area.width())
                << id << " \"" << text.toStdString() << "\": a word is wider than the field";
            EXPECT_LE(need.height(), area.height())
                << id << " \"" << text.toStdString() << "\" needs " << need.height() / QFontMetrics(label->font()).height()
                << " lines";
        }
    }
};

std::vector<QString> Strings(std::initializer_list<const char*> list)
{
    std::vector<QString> out;
    for (const char* text : list)
        out.push_back(QString::fromLatin1(text));
    return out;
}

TEST_F(TextFitTest, StatusLineTexts)
{
    std::vector<QString> texts = Strings({"Waiting for selection", "No COM port selected",
                                          "Machine serial number needed", "Serial number not valid"});
    for (int state = LINK_CLOSED; state <= LINK_FATAL; ++state)
        if (const char* text = texts::link_status_text(state))
            texts.push_back(QString::fromLatin1(text));
    for (auto outcome : {texts::Outcome::Success, texts::Outcome::Error, texts::Outcome::PortError,
                         texts::Outcome::FileError})
        texts.push_back(QString::fromLatin1(texts::outcome_status(outcome)));
    texts.push_back(QString::fromLatin1(texts::RELEASE_REFUSED_STATUS));
    ASSERT_GE(texts.size(), 12u);
    ExpectFits(500, texts);
}

TEST_F(TextFitTest, InstructionLineTexts)
{
    std::vector<QString> texts = Strings(
        {"Turn OFF the processor. Select COM port. Press Start", "Select a COM port, then press Start",
         "Scan or type the machine's serial number, then press Start",
         "Letters, digits and signs only, at most 64 characters. Scan or type it again",
         "Serial number taken. Turn OFF the processor, then press Start"});
    for (int state = LINK_CLOSED; state <= LINK_FATAL; ++state)
        if (const char* text = texts::link_instruction_text(state))
            texts.push_back(QString::fromLatin1(text));
    for (auto outcome : {texts::Outcome::Success, texts::Outcome::Error, texts::Outcome::PortError,
                         texts::Outcome::FileError})
        texts.push_back(QString::fromLatin1(texts::outcome_instruction(outcome)));
    texts.push_back(QString::fromLatin1(texts::RELEASE_REFUSED_INSTRUCTION));
    ExpectFits(503, texts);
}

TEST_F(TextFitTest, UnitStatusTexts)
{
    std::vector<QString> texts = Strings({"FILE NOT FOUND !", texts::FILE_ERROR_STATUS, texts::RELEASE_REFUSED_UNIT});
    for (int code = 0; code < 64; ++code)
        if (const char* text = texts::status_text(static_cast<uint8_t>(code)))
            texts.push_back(QString::fromLatin1(text));
    ASSERT_EQ(texts.size(), 10u);
    for (int id : {501, 1000, 2000, 3000, 4000, 5000}) {
        SCOPED_TRACE(id);
        ExpectFits(id, texts);
    }
}

// The widest numbers each field can be given: a whole image's byte count
// (0x80000 to 0xEFFF0), a day of elapsed time, any 32-bit counter.
TEST_F(TextFitTest, NumbersAndTimes)
{
    for (int base : {1000, 2000, 3000, 4000, 5000}) {
        ExpectFits(base + 1, Strings({"458736", "0"}));
        ExpectFits(base + 2, Strings({"1440:00", "00:00"}));
    }
    ExpectFits(502, Strings({"1440:00"}));
    for (int id = 6001; id <= 6010; ++id)
        ExpectFits(id, Strings({"-2147483648", "2147483647"}));
}

// Serial numbers as plates and barcodes carry them show whole in the
// machine entry.
TEST_F(TextFitTest, SerialNumbersOfTwentyEightCharactersShowWhole)
{
    auto* entry = qobject_cast<QLineEdit*>(dialog.Control(122));
    ASSERT_NE(entry, nullptr);
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.rect = entry->rect();
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    const QRect area = entry->style()->subElementRect(QStyle::SE_LineEditContents, &option, entry);
    const QFontMetrics metrics(entry->font());
    for (const char* serial : {"SN-2025-00012345-REV-B-88776", "8804-1177-3392-5510-2234-917", "MMMMMMMMMMMMMMMMMMMMM"})
        EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(serial)) + 4, area.width()) << serial;
}

TEST_F(TextFitTest, FixedLabelsBoxesAndButtons)
{
    for (QWidget* control : dialog.Controls()) {
        if (TDialog::ControlId(control) != -1)
            continue;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            SCOPED_TRACE(label->text().toStdString());
            const QSize need = Needed(label, label->text());
            EXPECT_LE(need.width(), label->contentsRect().width());
            EXPECT_LE(need.height(), label->contentsRect().height());
        }
    }
    for (QWidget* control : dialog.Controls()) {
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (!button)
            continue;
        SCOPED_TRACE(button->text().toStdString());
        if (qobject_cast<QPushButton*>(button)) {
            // The text and the style's margins, whatever minimum width the
            // style would like for a button.
            const QFontMetrics metrics(button->font());
            QString text = button->text();
            text.remove(QLatin1Char('&'));
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, button->width());
        } else {
            // Indicator, spacing and text, as the style sizes the box.
            EXPECT_LE(button->sizeHint().width(), button->width());
        }
    }
}

}  // namespace

namespace {

// The release line is one line: every short verdict fits it whole, with a
// version and a key name of ordinary length (longer ones are shortened, and
// the line's tooltip holds the whole).
TEST_F(TextFitTest, ReleaseLineTexts)
{
    const QLabel* label = uitest::Label(&dialog, 505);
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(label->font());
    const std::vector<QString> texts = Strings({
        "Release 4.12-rc1, signed by Velmora Service GmbH",
        "Unsigned release 4.12-rc1",
        "No release (plain folder)",
        "Refused: no release in this folder",
        "Refused: release 4.12-rc1 is not signed",
        "Refused: RELEASE.TXT is damaged",
        "Refused: RELEASE.SIG is damaged",
        "Refused: RELEASE.SIG without RELEASE.TXT",
        "Refused: the signature does not match",
        "Refused: signed by an untrusted key",
        "Refused: no trusted key",
        "Refused: the signature could not be checked",
        "Refused: the release could not be checked",
        "Refused: the folder cannot be read",
        "Refused: RAX.HEX differs from the release",
        "Refused: ZUN.HEX is not in the release",
    });
    for (const QString& text : texts)
        EXPECT_LE(metrics.horizontalAdvance(text), label->contentsRect().width()) << text.toStdString();
}

}  // namespace
