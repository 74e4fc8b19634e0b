// The machine's serial number in the dialog: a barcode scanner types it and
// Enter into the "Machine :" entry, which takes it without starting a run;
// Start runs with it, and it is gone when the run ends. Enter in an empty
// entry starts as Enter always did; where the site requires a serial number,
// Start without one does nothing but say so. A run of the dialog reaches the
// plant's shared record in a PostgreSQL server the test starts, or waits for
// the next run with a warning under its result.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/uart.h"
#include "settings/settings.h"
#include "sim/sim.h"
#include "support/pg_server.h"
#include "ui/dialog.h"
#include "ui/folder_chooser.h"
#include "ui/frame.h"
#include "ui_support.h"

namespace {

using uitest::Text;

std::vector<nlohmann::json> HistoryLines(const uitest::PrivateEnvironment& env)
{
    std::ifstream in(env.Root() + "/state/tervak/history.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

class MachineEntryTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<TSDIDecFrame> frame;
    TTervakDialog* dialog = nullptr;

    void SetUp() override
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
        uitest::WriteUnitHex("RAX", 3000, 5);
    }
    void OpenWindow()
    {
        ASSERT_TRUE(Settings_open());
        Settings_applyports();
        frame = std::make_unique<TSDIDecFrame>(nullptr, "Tervak test", nullptr, true);
        frame->SetShrinkToClient(true);
        frame->show();
        dialog = frame->Client();
    }
    void TearDown() override
    {
        frame.reset();
        SetFolderChooser(nullptr);
        machine->stop();
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
    QLineEdit* Entry() { return qobject_cast<QLineEdit*>(dialog->Control(ID_MACHINE_ENTRY)); }
    // What a barcode scanner sends: the characters, then Enter.
    void Scan(const QString& serial)
    {
        QTest::keyClicks(Entry(), serial);
        QTest::keyClick(Entry(), Qt::Key_Return);
    }
};

TEST_F(MachineEntryTest, AScannedNumberFillsTheEntryAndStartRunsWithItUntilTheRunEnds)
{
    OpenWindow();
    ASSERT_NE(Entry(), nullptr);
    EXPECT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY) << "ready for a scan when the dialog opens";

    uitest::BoxWatcher watcher(dialog);
    Scan("SN-4711");
    EXPECT_TRUE(watcher.Boxes().empty()) << "Enter after the number started nothing";
    EXPECT_EQ(machine->counters().polls, 0u);
    EXPECT_EQ(dialog->Running, 0);
    EXPECT_EQ(Entry()->text(), "SN-4711");
    EXPECT_EQ(Entry()->selectedText(), "SN-4711") << "the next scan replaces it";
    EXPECT_EQ(Text(dialog, 503), "Serial number taken. Turn OFF the processor, then press Start");

    // The operator scans again, the other plate of the same machine say.
    Scan("  SN-4712 ");
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(Entry()->text(), "SN-4712");

    bool disabled_during_run = true;
    uitest::Sampler sampler([&] {
        if (dialog->Running)
            disabled_during_run = disabled_during_run && !Entry()->isEnabled();
    });
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    sampler.Stop();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    EXPECT_TRUE(disabled_during_run);
    EXPECT_TRUE(machine->image(0).ended);

    const std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["machine"], "SN-4712");
    EXPECT_TRUE(history[0]["exit_status"].is_null()) << "the dialog has no exit status";
    EXPECT_EQ(history[0]["units"][0]["status_code"], 3);
    // Remembered only until the run ended: the next machine needs its own.
    EXPECT_EQ(Entry()->text(), "");
    EXPECT_TRUE(Entry()->isEnabled());
    EXPECT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);
}

// Start pressed without the focus leaving the entry (Alt+S, whose mnemonic
// clicks Start where the focus is): it starts, with the number taken.
TEST_F(MachineEntryTest, StartWithTheFocusStillInTheEntryRunsWithTheNumber)
{
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    Scan("SN-55");
    ASSERT_TRUE(watcher.Boxes().empty());
    ASSERT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);
    dialog->StartButton()->click();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    EXPECT_EQ(HistoryLines(env).at(0)["machine"], "SN-55");
}

// After a run the focus is in the empty entry, ready for the next scan, and
// the mnemonics work from there: Alt+F opens the folder chooser.
TEST_F(MachineEntryTest, AfterARunAltFFromTheEntryOpensTheFolderChooser)
{
    int asked = 0;
    SetFolderChooser([&asked](QWidget*, const QString&) {
        ++asked;
        return QString();  // cancelled
    });
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    Scan("SN-77");
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    ASSERT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);
    ASSERT_EQ(Entry()->text(), "");

    // The result box gone, the window is active again (a window manager does
    // that; the offscreen platform has none). Shortcuts act in it.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    ASSERT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);
    QTest::keyClick(Entry(), Qt::Key_F, Qt::AltModifier);
    // A mnemonic presses its button as a click seen on the screen: shortly after.
    for (int waited = 0; asked == 0 && waited < 5000; waited += 20)
        QTest::qWait(20);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Entry()->text(), "") << "the letter went to the mnemonic, not into the entry";
    EXPECT_EQ(watcher.Boxes().size(), 1u) << "no run started";
}

TEST_F(MachineEntryTest, EnterInTheEmptyEntryStartsARunAsEnterAlwaysDid)
{
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    QTest::keyClick(Entry(), Qt::Key_Return);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    const std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0]["machine"].is_null());
}

TEST_F(MachineEntryTest, ANumberThatCannotBeRecordedIsRefusedBeforeAnyRun)
{
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    Scan(QString::fromUtf8("Maße-1"));
    EXPECT_EQ(Text(dialog, 500), "Serial number not valid");
    EXPECT_EQ(Entry()->selectedText(), QString::fromUtf8("Maße-1"));
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(machine->counters().polls, 0u);
    EXPECT_EQ(Text(dialog, 500), "Serial number not valid");
    EXPECT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);
    EXPECT_TRUE(HistoryLines(env).empty());
}

TEST_F(MachineEntryTest, WhereTheSiteRequiresANumberStartWithoutOneOnlySaysSo)
{
    uitest::StoreSetting("MachineRequired", "1");
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    QTest::keyClick(Entry(), Qt::Key_Return);
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(machine->counters().polls, 0u);
    EXPECT_EQ(Text(dialog, 500), "Machine serial number needed");
    EXPECT_EQ(Text(dialog, 503), "Scan or type the machine's serial number, then press Start");
    EXPECT_EQ(dialog->FocusedId(), ID_MACHINE_ENTRY);

    Scan("SN-1");
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(HistoryLines(env).at(0)["machine"], "SN-1");
}

TEST_F(MachineEntryTest, TheDialogsRunsReachTheSharedRecordOrWaitForTheNextRun)
{
    tvtest::PgServer server(TERVAK_PG_TEMPLATE);
    ASSERT_TRUE(server.ok()) << server.error();
    uitest::StoreSetting("Record/Connection", QString::fromStdString(server.connection()));
    uitest::StoreSetting("Record/Credentials", QString::fromStdString(server.credentials()));
    uitest::StoreSetting("Record/Timeout", "3");
    ASSERT_TRUE(server.stop());
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);

    Scan("SN-A");
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const uitest::SeenBox first = watcher.Boxes()[0];
    EXPECT_EQ(first.title, "Information");
    EXPECT_EQ(first.icon, QMessageBox::Warning);
    EXPECT_TRUE(first.text.startsWith("The selected software is now successfully installed!")) << first.text.toStdString();
    EXPECT_TRUE(first.text.contains("The plant record: the run is not in the shared record yet: cannot connect"))
        << first.text.toStdString();
    EXPECT_TRUE(first.text.contains("sent after the next run")) << first.text.toStdString();
    EXPECT_FALSE(first.text.contains(QString::fromLatin1(tvtest::PgServer::PASSWORD)));

    ASSERT_TRUE(server.start()) << server.error();
    Scan("SN-B");
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    ASSERT_EQ(watcher.Boxes().size(), 2u);
    EXPECT_EQ(watcher.Boxes()[1].text, "The selected software is now successfully installed!");
    EXPECT_EQ(watcher.Boxes()[1].icon, QMessageBox::Information);
    // Both runs, the first sent with the second; the dialog's exit status is null.
    const std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(server.query("SELECT run_id || '|' || machine || '|' || program || '|' || (exit_status IS NULL) "
                           "FROM tervak_run ORDER BY machine"),
              history[0]["run_id"].get<std::string>() + "|SN-A|tervak|true\n" +
                  history[1]["run_id"].get<std::string>() + "|SN-B|tervak|true");
    EXPECT_EQ(server.query("SELECT count(*) FROM tervak_unit WHERE status_code = 3"), "2");
}

}  // namespace
