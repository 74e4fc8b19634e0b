// Bad inputs through the dialog, offscreen, against a simulated machine:
// every file error shows its text and then "Error!", a file larger than the
// capture area downloads unaffected, a settings file with garbage still
// starts and runs, a port that is not a terminal gives "COM Port Error".
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "bad_files.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "ui/dialog.h"
#include "ui/frame.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace soak {
// Defined in namespace soak so that GoogleTest's lookup by argument type reaches it and failures
// show the case name.
void PrintTo(const BadFile& bad, std::ostream* os)
{
    *os << bad.name;
}
}  // namespace soak

namespace {

// Tests prepare first and open later: start the machine, store settings and write files, then
// OpenWindow, then a BoxWatcher, then the click on Start. Settings written after OpenWindow would
// miss the point where the ports are applied.
class DialogBadInput : public ::testing::Test {
protected:
    // Declared before `app` so that the private environment is in place when the application
    // object is built, and is taken down after it.
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<TSDIDecFrame> frame;
    // Belongs to `frame` and is set by OpenWindow. It must not be used once `frame` has been
    // reset.
    TTervakDialog* dialog = nullptr;

    void StartMachine()
    {
        sim::Options options;
        options.erase_seconds = 0.02;
        options.program_seconds = 0.02;
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
    }
    // What main does at start-up, then the frame with its dialog; the erase
    // is not ticked.
    void OpenWindow()
    {
        // The order matters: the port table is applied from the settings, so they have to be open
        // first.
        Settings_open();
        Settings_applyports();
        frame = std::make_unique<TSDIDecFrame>(nullptr, "Tervak test", nullptr, true);
        frame->show();
        dialog = frame->Client();
        qobject_cast<QCheckBox*>(dialog->Control(116))->setChecked(false);
    }
    std::string Work(const char* name) const { return env.Work() + "/" + name; }
    void TearDown() override
    {
        // The window goes first, while the machine and the settings it works with still exist.
        frame.reset();
        // Null in a test that never called StartMachine, such as the one for ports that are no
        // terminals.
        if (machine)
            machine->stop();
        Settings_close();
        // Port paths are not held by the window and would outlive it. Resetting each one keeps a
        // later test in this process from starting with the device of a stopped machine.
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
};

class DialogBadFile : public DialogBadInput, public ::testing::WithParamInterface<soak::BadFile> {};

// Checked at Start before the port opens, "Erase EEPROM" ticked: one box
// with the file, its line and the reader's text, the unit's row showing the
// file error, the diagnostic files written, and not one frame sent.
TEST_P(DialogBadFile, RefusesStartBeforeAnyFrameWithItsTextAndLine)
{
    const soak::BadFile& bad = GetParam();
    StartMachine();
    // Stored before OpenWindow, which is what carries the path over to COM1.
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
    uitest::WriteFile(Work("SEV.HEX"), tvtest::make_hex(soak::good_part()));
    uitest::WriteFile(Work("RAX.HEX"), bad.content);
    OpenWindow();
    // OpenWindow has just cleared this box. It is ticked again so that the test also shows that a
    // bad file holds back the erase.
    qobject_cast<QCheckBox*>(dialog->Control(116))->setChecked(true);
    // Has to exist before the click, because the boxes come up while click() is still running. The
    // checks follow straight after it, with no further waiting.
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    // An assertion and not an expectation, since the lines below index the first box.
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "File Error");
    const QString text = watcher.Boxes()[0].text;
    // The line number must be 1 or more, without leading zeros. The reader's text is escaped
    // because it holds pattern characters, such as the brackets and the full stop in "Intel
    // Hex-file. Missing record mark (:)".
    EXPECT_TRUE(QRegularExpression(QString("^RAX\\.HEX line [1-9][0-9]*: ") +
                                   QRegularExpression::escape(bad.text) + "\n")
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.contains("Nothing was sent to the machine")) << text.toStdString();
    // The box may name the diagnostic files only when they were written, so the two address errors
    // must leave them out.
    EXPECT_EQ(text.contains("HEXDUMP.ERR and HEXDUMP.TXT"), bad.dumps) << text.toStdString();
    EXPECT_EQ(uitest::Text(dialog, 1000), "FILE ERROR");
    EXPECT_EQ(uitest::Text(dialog, 2000), "");
    EXPECT_EQ(uitest::Text(dialog, 500), "File error. Nothing sent.");
    EXPECT_EQ(std::filesystem::exists(Work("HEXDUMP.ERR")), bad.dumps);
    EXPECT_EQ(std::filesystem::exists(Work("HEXDUMP.TXT")), bad.dumps);
    if (bad.dumps) {
        EXPECT_EQ(tvtest::read_file(Work("HEXDUMP.ERR")), bad.text);
    }
    EXPECT_EQ(machine->counters().frames, 0u) << "the port must not even be opened";
    // The dialog is ready again after the refusal: Start is showing and the port can be changed,
    // so the operator can correct the file and retry without reopening the window.
    EXPECT_TRUE(dialog->StartButton()->isVisible());
    EXPECT_TRUE(dialog->PortButton(0)->isEnabled());
}

// Draws on the same table as the command line test, so a case added there is run through both.
INSTANTIATE_TEST_SUITE_P(Files, DialogBadFile, ::testing::ValuesIn(soak::bad_files()),
                         [](const ::testing::TestParamInfo<soak::BadFile>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DialogBadInput, FileLargerThanTheCaptureDownloadsUnaffected)
{
    StartMachine();
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
    const tvtest::Image image = tvtest::firmware_image(4, 0x80000, 4000, 2);
    // The records start after 2000100 line breaks, past the end of the capture area. The image
    // compared below therefore shows that a full capture does not cut the download short.
    uitest::WriteFile(Work("TOL.HEX"), soak::oversized_file(image));
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    // TOL is station 2. Its file is the only one in the folder, and no unit is picked by hand.
    EXPECT_EQ(machine->image(2).bytes, image);
    EXPECT_TRUE(machine->image(2).ended);
}

TEST_F(DialogBadInput, DirectoryNamedLikeAUnitFileIsSaidToBeOne)
{
    StartMachine();
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
    std::filesystem::create_directory(Work("RAX.HEX"));
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    // The text goes straight from the file name to the reason, with no line number between them as
    // there is for a format error.
    EXPECT_TRUE(watcher.Boxes()[0].text.startsWith("RAX.HEX: is a directory\n"))
        << watcher.Boxes()[0].text.toStdString();
    EXPECT_EQ(watcher.Boxes()[0].title, "File Error");
    EXPECT_FALSE(std::filesystem::exists(Work("HEXDUMP.ERR")));
    EXPECT_EQ(machine->counters().frames, 0u);
}

TEST_F(DialogBadInput, SettingsFileWithGarbageStartsAndRuns)
{
    StartMachine();
    const tvtest::Image image = tvtest::firmware_image(6, 0x80000, 2500, 2);
    uitest::WriteFile(Work("ZUN.HEX"), tvtest::make_hex(image));
    // Writing the file needs its folder, and nothing has opened the settings yet in this test. An
    // existing folder is no error here.
    std::filesystem::create_directories(std::filesystem::path(Settings_path()).parent_path());
    const std::string garbage = std::string("\xff\xfe\x00[General\nCOM=@Variant(\\0\\0)\n=\n[[[\n", 32) +
                                "\n[Ports]\nCOM1=" + machine->device() + "\nCOM2\n\x01\x02=\\x\n";
    // Written before OpenWindow, so the garbage is what the start-up reads. The sound COM1 line in
    // it is this test's only link to the machine, as no port is stored separately.
    uitest::WriteFile(Settings_path(), garbage);
    OpenWindow();
    // The unreadable "COM" reads as its default: COM1.
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(dialog->Control(107))->isChecked());
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    // ZUN is station 4. A matching image shows that the port entry survived the garbage around it.
    EXPECT_EQ(machine->image(4).bytes, image);
}

// No machine is started, as no run here should get as far as the line.
TEST_F(DialogBadInput, PortThatIsNoTerminalIsAPortError)
{
    uitest::WriteFile(Work("SEV.HEX"), tvtest::make_hex(soak::good_part()));
    // SEV.HEX serves twice: as the unit file that gives Start something to send, and as a regular
    // file named as the port.
    for (const std::string& port : {std::string("/dev/null"), Work("SEV.HEX"), env.Work()}) {
        uitest::StoreSetting("Ports/COM1", QString::fromStdString(port));
        OpenWindow();
        uitest::BoxWatcher watcher(dialog);
        dialog->StartButton()->click();

        ASSERT_EQ(watcher.Boxes().size(), 1u) << port;
        EXPECT_EQ(watcher.Boxes()[0].title, "COM Port Error");
        // The box must name the path itself, since "COM1" alone would not tell the operator which
        // entry is wrong.
        EXPECT_TRUE(watcher.Boxes()[0].text.contains(QString::fromStdString(port)))
            << watcher.Boxes()[0].text.toStdString();
        EXPECT_EQ(uitest::Text(dialog, 500), "Unable to open COM port");
        // Closes this round's window, so that the next OpenWindow starts afresh with the port
        // stored at the top of the loop.
        frame.reset();
    }
}

}  // namespace
