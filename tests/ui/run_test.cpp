// Whole runs from the dialog against a simulated machine on a
// pseudo-terminal that "Ports/COM1" points at: success, a unit that fails,
// a port that cannot be opened, Exit and closing the window during a run,
// and runs from a folder chosen with the Folder... button.
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QDir>
#include <QMessageBox>
#include <QThread>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/link.h"
#include "loader/load.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "support/hexgen.h"
#include "ui/dialog.h"
#include "ui/folder_chooser.h"
#include "ui/frame.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace {

using uitest::Text;

const char* const kUnits[] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};

// The history's lines, each parsed.
std::vector<nlohmann::json> HistoryLines(const uitest::PrivateEnvironment& env)
{
    std::ifstream in(env.Root() + "/state/tervak/history.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

// SHA-256 by a tool that is not ours.
std::string Sha256sum(const std::string& path)
{
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    char text[100] = {};
    const size_t n = pipe ? fread(text, 1, sizeof text - 1, pipe) : 0;
    if (pipe)
        pclose(pipe);
    return std::string(text, n).substr(0, 64);
}

class RunTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<TSDIDecFrame> frame;
    TTervakDialog* dialog = nullptr;
    uint32_t sizes[5] = {};

    void StartMachine(sim::Options options)
    {
        machine = std::make_unique<sim::Machine>(std::move(options));
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
    }
    void WriteFiles(uint32_t first_size)
    {
        for (int i = 0; i < 5; ++i)
            sizes[i] = uitest::WriteUnitHex(kUnits[i], i == 0 ? first_size : 1500 + 700 * i, 11 + i);
    }
    // What main does at start-up, then the frame with its dialog.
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
        if (machine)
            machine->stop();
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
    // The disconnect frame may still be on its way on a paced line.
    bool DisconnectSeen()
    {
        QDeadlineTimer deadline(5000);
        while (machine->counters().disconnects == 0 && !deadline.hasExpired())
            QThread::msleep(10);
        return machine->counters().disconnects > 0;
    }
    QString Unit(int slot, int field) { return Text(dialog, (slot + 1) * 1000 + field); }
    int Gauge(int slot)
    {
        return qobject_cast<QProgressBar*>(dialog->Control((slot + 1) * 1000 + 3))->value();
    }
};

TEST_F(RunTest, CompleteRunMovesEveryFieldAndReportsSuccess)
{
    sim::Options options;
    options.erase_seconds = 0.1;
    options.program_seconds = 0.1;
    StartMachine(options);
    WriteFiles(9000);
    OpenWindow();
    ASSERT_TRUE(dialog->PortButton(0)->isChecked());

    QSet<QString> rax_bytes, polls, status_lines, eeprom_status, rax_status;
    QSet<int> rax_gauge;
    bool disabled_during_run = true;
    bool start_hidden = true;
    uitest::Sampler sampler([&] {
        if (!dialog->Running)
            return;
        rax_bytes.insert(Unit(0, 1));
        rax_gauge.insert(Gauge(0));
        rax_status.insert(Unit(0, 0));
        polls.insert(Text(dialog, 6001));
        status_lines.insert(Text(dialog, 500));
        eeprom_status.insert(Text(dialog, 501));
        disabled_during_run = disabled_during_run && !dialog->PortButton(0)->isEnabled() &&
                              !qobject_cast<QCheckBox*>(dialog->Control(101))->isEnabled();
        start_hidden = start_hidden && !dialog->StartButton()->isVisible();
    });
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    sampler.Stop();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const uitest::SeenBox& box = watcher.Boxes()[0];
    EXPECT_EQ(box.title, "Information");
    EXPECT_EQ(box.text, "The selected software is now successfully installed!");
    EXPECT_EQ(box.status_line, "Connection established");
    EXPECT_EQ(Text(dialog, 500), "Completed successfully");
    EXPECT_EQ(Text(dialog, 503),
              "To update a new processor: \n 1. Turn OFF the processor 2. Connect cable 3. Press Start");

    // The fields moved while the run went on.
    EXPECT_TRUE(status_lines.contains("Connection established"));
    EXPECT_TRUE(eeprom_status.contains("Erasing EEPROM"));
    EXPECT_GE(rax_bytes.size(), 3) << rax_bytes.values().join(' ').toStdString();
    EXPECT_GE(rax_gauge.size(), 3);
    EXPECT_GE(polls.size(), 3);
    EXPECT_TRUE(rax_status.contains("Programming") || rax_status.contains("Erasing"));
    EXPECT_TRUE(disabled_during_run);
    EXPECT_TRUE(start_hidden);

    // Final state of every row.
    EXPECT_EQ(Text(dialog, 501), "Erasing EEPROM OK");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(Text(dialog, 502)).hasMatch());
    for (int slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(kUnits[slot]);
        EXPECT_EQ(Unit(slot, 0), "SUCCESSFULLY DONE");
        EXPECT_EQ(Unit(slot, 1), QString::number(sizes[slot]));
        EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(Unit(slot, 2)).hasMatch());
        EXPECT_EQ(Gauge(slot), 100);
        EXPECT_EQ(machine->image(slot).bytes.size(), sizes[slot]);
        EXPECT_TRUE(machine->image(slot).ended);
    }
    // The statistics agree with what the machine counted.
    const sim::Counters counted = machine->counters();
    EXPECT_EQ(Text(dialog, 6001).toULongLong(), counted.polls);
    // Data frames in the link's sense: every frame that is not a poll, the
    // erase and end frames included, but not the disconnect.
    EXPECT_EQ(Text(dialog, 6002).toULongLong(),
              counted.frames - counted.polls - counted.disconnects);
    EXPECT_GT(Text(dialog, 6001).toInt(), 0);
    EXPECT_GT(Text(dialog, 6003).toInt(), 0);
    EXPECT_EQ(Text(dialog, 6004), "0");
    EXPECT_GE(counted.disconnects, 1u);

    // Ready for the next run.
    EXPECT_TRUE(dialog->StartButton()->isVisible());
    EXPECT_TRUE(dialog->PortButton(0)->isEnabled());
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog->Control(101))->isEnabled());
    EXPECT_EQ(dialog->Running, 0);
    EXPECT_EQ(dialog->CurrentUnit, NO_UNIT);

    // The port and the six ticks are stored.
    EXPECT_EQ(uitest::StoredSetting("COM"), "0");
    for (const char* name : {"EEPROM", "RAX", "SEV", "TOL", "VIK", "ZUN"})
        EXPECT_EQ(uitest::StoredSetting(name), "1") << name;
    EXPECT_EQ(uitest::StoredSetting("Ports/COM1"), QString::fromStdString(machine->device()));

    // The run's line in the history: what went into each unit.
    std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 1u);
    const nlohmann::json& line = history[0];
    EXPECT_EQ(line["program"], "tervak");
    EXPECT_EQ(line["port"], "COM1");
    EXPECT_EQ(line["device"], machine->device());
    EXPECT_EQ(line["outcome"], "success");
    EXPECT_EQ(line["eeprom"]["result"], "succeeded");
    EXPECT_EQ(line["statistics"]["poll_frames"].get<uint64_t>(), counted.polls);
    ASSERT_EQ(line["units"].size(), 5u);
    for (int slot = 0; slot < 5; ++slot) {
        const nlohmann::json& unit = line["units"][static_cast<size_t>(slot)];
        const std::string file = env.Work() + "/" + kUnits[slot] + ".HEX";
        EXPECT_EQ(unit["unit"], kUnits[slot]);
        EXPECT_EQ(unit["file"], file);
        EXPECT_EQ(unit["sha256"], Sha256sum(file));
        EXPECT_EQ(unit["result"], "succeeded");
        EXPECT_EQ(unit["status"], "SUCCESSFULLY DONE");
        EXPECT_EQ(unit["bytes"], sizes[slot]);
    }
}

TEST_F(RunTest, AUnitThatReportsAFatalErrorEndsTheRunWithErrorAndShowsItsFault)
{
    sim::Options options;
    options.erase_seconds = 0.05;
    options.program_seconds = 0.05;
    options.fatal_after[1] = 1;  // SEV reports a fatal error after its first data frame
    StartMachine(options);
    WriteFiles(3000);
    OpenWindow();
    qobject_cast<QCheckBox*>(dialog->Control(116))->setChecked(false);  // no erase
    bool saw_fatal = false;
    uitest::Sampler sampler([&] { saw_fatal = saw_fatal || Unit(1, 0) == "FATAL ERROR"; });
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    sampler.Stop();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Error!");
    EXPECT_TRUE(watcher.Boxes()[0].text.startsWith("Download terminated by an error. \n"));
    EXPECT_EQ(Text(dialog, 500), "Terminated by an error.");
    EXPECT_EQ(Text(dialog, 503), "Turn OFF the processor. Check the cable. Check RS485 terminator");
    EXPECT_EQ(Unit(0, 0), "SUCCESSFULLY DONE");
    // Still the station's own report after the last refresh of the close,
    // which gave the station up: not "NOT CONNECTED".
    EXPECT_EQ(Unit(1, 0), "FATAL ERROR");
    EXPECT_TRUE(saw_fatal);
    // The units after it were not attempted and keep their fields.
    for (int slot = 2; slot < 5; ++slot) {
        EXPECT_EQ(Unit(slot, 0), "") << slot;
        EXPECT_EQ(Unit(slot, 1), "0") << slot;
        EXPECT_FALSE(machine->image(slot).ended) << slot;
    }
    // The erase was not ticked: its row was never refreshed, its tick stored as 0.
    EXPECT_EQ(Text(dialog, 501), "");
    EXPECT_EQ(machine->counters().erases, 0u);
    EXPECT_EQ(uitest::StoredSetting("EEPROM"), "0");

    std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["outcome"], "error");
    EXPECT_TRUE(history[0]["eeprom"].is_null());
    EXPECT_EQ(history[0]["units"][0]["result"], "succeeded");
    EXPECT_EQ(history[0]["units"][1]["result"], "failed");
    EXPECT_EQ(history[0]["units"][1]["status"], "FATAL ERROR");
    // The failed unit's cause, with its status code, and the run's.
    EXPECT_EQ(history[0]["units"][1]["status_code"], 4);
    EXPECT_EQ(history[0]["units"][1]["cause"], "SEV reported a fatal error (status 4, FATAL ERROR)");
    EXPECT_EQ(history[0]["cause"], "SEV reported a fatal error (status 4, FATAL ERROR)");
    EXPECT_EQ(history[0]["simulated"], false);
    EXPECT_TRUE(history[0]["units"][0]["cause"].is_null());
    EXPECT_EQ(history[0]["units"][0]["bytes_confirmed"], sizes[0]);
    // SEV took one data frame before its fatal error: that much is confirmed,
    // less than was queued for it.
    const int sev_confirmed = history[0]["units"][1]["bytes_confirmed"];
    EXPECT_GT(sev_confirmed, 0);
    EXPECT_LE(sev_confirmed, 1024);
    EXPECT_LE(sev_confirmed, history[0]["units"][1]["bytes"].get<int>());
    EXPECT_EQ(history[0]["units"][4]["result"], "not started");
}

// A folder from a Windows machine names its files in any case: "rax.hex" is
// RAX's file and is downloaded. Two names that differ only in case refuse
// Start, both named, before the port opens.
TEST_F(RunTest, UnitFilesAreFoundWhateverTheirCaseAndTwoCasesRefuseStart)
{
    sim::Options options;
    options.erase_seconds = 0.02;
    options.program_seconds = 0.02;
    StartMachine(options);
    const tvtest::Image image = tvtest::firmware_image(61, 0x80000, 1200, 2);
    uitest::WriteFile(env.Work() + "/rax.hex", tvtest::make_hex(image));
    OpenWindow();
    qobject_cast<QCheckBox*>(dialog->Control(116))->setChecked(false);
    EXPECT_EQ(Unit(0, 0), "");
    EXPECT_EQ(Unit(1, 0), "FILE NOT FOUND !");
    {
        uitest::BoxWatcher watcher(dialog);
        dialog->StartButton()->click();
        ASSERT_EQ(watcher.Boxes().size(), 1u);
        EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    }
    EXPECT_TRUE(machine->image(0).bytes == image);
    const uint64_t frames = machine->counters().frames;

    uitest::WriteFile(env.Work() + "/RAX.HEX", tvtest::make_hex(image));
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "File Error");
    EXPECT_TRUE(watcher.Boxes()[0].text.startsWith(
        "RAX: the folder holds RAX.HEX and rax.hex, which differ only in case"))
        << watcher.Boxes()[0].text.toStdString();
    EXPECT_EQ(Unit(0, 0), "FILE ERROR");
    EXPECT_EQ(machine->counters().frames, frames) << "nothing sent for the refused run";
}

TEST_F(RunTest, APortThatCannotBeOpenedIsReported)
{
    const std::string missing = env.Root() + "/no-such-port";
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(missing));
    WriteFiles(2000);
    OpenWindow();
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const uitest::SeenBox& box = watcher.Boxes()[0];
    EXPECT_EQ(box.title, "COM Port Error");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    const QString checklist =
        "The selected COM port could not be used.\nPlease verify that:\n1. The COM port is "
        "installed and working correctly.\n2. Not already used by another application.\n";
    EXPECT_TRUE(box.text.startsWith(checklist)) << box.text.toStdString();
    // Under it, in the text itself, the channel's reason naming the port and its device.
    const QString reason = box.text.mid(checklist.size());
    EXPECT_EQ(reason, "\n" + QString::fromLocal8Bit(Uart_openerror()));
    EXPECT_TRUE(reason.contains("COM1")) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QString::fromStdString(missing))) << reason.toStdString();
    EXPECT_TRUE(box.detail.isEmpty()) << "nothing hidden behind a details button";
    EXPECT_EQ(Text(dialog, 500), "Unable to open COM port");
    EXPECT_EQ(Text(dialog, 503), "Check the COM port, try using a different COM-port.");
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(Unit(slot, 0), "") << slot;
    // Stored all the same: before the port is opened.
    EXPECT_EQ(uitest::StoredSetting("COM"), "0");
    EXPECT_EQ(uitest::StoredSetting("ZUN"), "1");
    EXPECT_TRUE(dialog->StartButton()->isVisible());
}

class StopDuringRunTest : public RunTest {
protected:
    // A machine paced like the real line, so that the run is still going
    // when the test acts.
    void SetUp() override
    {
        sim::Options options;
        options.wire_time = true;
        StartMachine(options);
        WriteFiles(60000);
        OpenWindow();
    }
};

TEST_F(StopDuringRunTest, ExitStopsTheRunClosesTheLinkAndTheWindow)
{
    QString bytes_at_exit;
    QString status_at_exit;
    bool exited = false;
    bool changed_after_exit = false;
    uitest::Sampler sampler([&] {
        if (!dialog->Running)
            return;
        if (!exited && Unit(0, 1).toInt() > 0) {
            exited = true;
            bytes_at_exit = Unit(0, 1);
            status_at_exit = Text(dialog, 500);
            qobject_cast<QPushButton*>(dialog->Control(IDCANCEL))->click();
            EXPECT_TRUE(frame->isVisible());
        } else if (exited && (Unit(0, 1) != bytes_at_exit || Text(dialog, 500) != status_at_exit)) {
            changed_after_exit = true;
        }
    });
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    sampler.Stop();

    ASSERT_TRUE(exited);
    EXPECT_EQ(dialog->ExitRequested, 1);
    EXPECT_FALSE(changed_after_exit);
    EXPECT_EQ(Unit(0, 1), bytes_at_exit);
    EXPECT_EQ(Text(dialog, 500), status_at_exit);
    EXPECT_LT(Unit(0, 1).toUInt(), sizes[0]);
    // No result after an exit request: the window is going away.
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(dialog->Running, 0);
    // The link was closed with its disconnect frame; the unit was not finished.
    EXPECT_TRUE(DisconnectSeen());
    EXPECT_FALSE(machine->image(0).ended);
    EXPECT_FALSE(machine->image(1).ended);
}

TEST_F(StopDuringRunTest, ClosingTheWindowIsRefusedAndEndsTheRunFirst)
{
    bool asked = false;
    bool refused = false;
    uitest::Sampler sampler([&] {
        if (!asked && dialog->Running && Unit(0, 1).toInt() > 0) {
            asked = true;
            refused = !frame->close() && frame->isVisible() && dialog->ExitRequested == 1;
        }
    });
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    sampler.Stop();

    ASSERT_TRUE(asked);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(DisconnectSeen());
    EXPECT_FALSE(machine->image(0).ended);
    // The port is free again: it can be opened for another run.
    EXPECT_EQ(Uart_open(0, 1, [] {}, [](uint16_t, int32_t) {}), 1);
    Uart_close();
}

class FolderRunTest : public RunTest {
protected:
    std::string Chosen() const { return env.Root() + "/chosen"; }
    void SetUp() override
    {
        sim::Options options;
        options.erase_seconds = 0.02;
        options.program_seconds = 0.02;
        StartMachine(options);
        // The chooser answers with the chosen folder, as the operator would.
        SetFolderChooser(
            [this](QWidget*, const QString&) { return QString::fromStdString(Chosen()); });
    }
    void TearDown() override
    {
        SetFolderChooser(nullptr);
        RunTest::TearDown();
    }
};

TEST_F(FolderRunTest, TheRunReadsTheUnitFilesOfTheChosenFolder)
{
    // The start directory holds a RAX of another size, and nothing else.
    const uint32_t start_rax = uitest::WriteUnitHex("RAX", 4000, 99);
    uint32_t chosen[5] = {};
    for (int i = 0; i < 5; ++i)
        chosen[i] = uitest::WriteUnitHex(kUnits[i], 1000 + 300 * i, 21 + i, Chosen());
    ASSERT_NE(start_rax, chosen[0]);
    OpenWindow();
    ASSERT_EQ(Unit(1, 0), "FILE NOT FOUND !");
    dialog->FolderButton()->click();
    ASSERT_EQ(Unit(1, 0), "");

    bool folder_locked = true;
    uitest::Sampler sampler([&] {
        if (dialog->Running)
            folder_locked = folder_locked && !dialog->FolderButton()->isEnabled();
    });
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();
    sampler.Stop();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(machine->image(slot).bytes.size(), chosen[slot]) << kUnits[slot];
        EXPECT_TRUE(machine->image(slot).ended) << kUnits[slot];
        EXPECT_EQ(Unit(slot, 1), QString::number(chosen[slot])) << kUnits[slot];
    }
    EXPECT_TRUE(folder_locked);
    EXPECT_TRUE(dialog->FolderButton()->isEnabled());
    EXPECT_EQ(QDir::currentPath(), QString::fromStdString(Chosen()));
}

TEST_F(FolderRunTest, AMalformedFilesDiagnosticFilesLandInTheChosenFolder)
{
    // A segment record, then a data record whose checksum is wrong (F2 is right).
    const std::string bad = ":020000020800F4\n:0400000001020304F1\n:00000001FF\n";
    uitest::WriteFile(Chosen() + "/RAX.HEX", bad);
    uitest::WriteUnitHex("RAX", 500, 7);  // a good one in the start directory
    OpenWindow();
    qobject_cast<QCheckBox*>(dialog->Control(116))->setChecked(false);  // no erase
    dialog->FolderButton()->click();
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes().back().title, "File Error");
    const std::string error = "Error in Intel Hex-file. Record checksum wrong";
    EXPECT_TRUE(watcher.Boxes().back().text.startsWith(QString::fromStdString("RAX.HEX line 2: " + error)))
        << watcher.Boxes().back().text.toStdString();
    EXPECT_EQ(tvtest::read_file(Chosen() + "/HEXDUMP.ERR"), error);
    const std::string dump = tvtest::read_file(Chosen() + "/HEXDUMP.TXT");
    EXPECT_EQ(dump.rfind(":020000020800F4\n:04000000010203", 0), 0u) << dump;
    EXPECT_LE(dump.size(), bad.size());
    // Nothing in the directory the program was started in.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(env.Work() + "/HEXDUMP.ERR")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(env.Work() + "/HEXDUMP.TXT")));
    EXPECT_FALSE(machine->image(0).ended);
    EXPECT_EQ(machine->counters().frames, 0u);
    std::vector<nlohmann::json> history = HistoryLines(env);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["outcome"], "file error");
    EXPECT_EQ(history[0]["units"][0]["result"], "refused");
}

}  // namespace
