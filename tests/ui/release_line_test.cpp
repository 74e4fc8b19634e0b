// The dialog's release line on the signed folders of tests/release (made
// with openssl when the test runs): the verdict shown under the folder
// line, the warning sign and a disabled Start for a refused release, the
// policy from the settings store, and Release... with the whole reason;
// then runs into the simulated machine, whose own check before the first
// frame judges the release again on the bytes it sends.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "dialog/folder.h"
#include "release_cases.h"
#include "release_fixtures.h"
#include "serial/uart.h"
#include "site_keys.h"
#include "settings/settings.h"
#include "sim/sim.h"
#include "ui/dialog.h"
#include "ui_support.h"

namespace {

using releasetest::fixtures;

class ReleaseLineTest : public ::testing::Test {
protected:
    // The site trusts the maker's key.
    ReleaseLineTest()
    {
        site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem", "Velmora Service.pem");
        site.use();
    }
    ~ReleaseLineTest() override { releasetest::SiteKeys::leave(); }
    void SetUp() override { SKIP_UNLESS_ROOT(); }

    // The dialog started in the case's folder.
    void OpenIn(const std::string& folder)
    {
        dialog.reset();
        std::filesystem::current_path(fixtures().folder(folder));
        dialog.emplace();
        dialog->show();
    }
    QString Line() { return dialog->Control(ID_RELEASE_LINE)->property("text").toString(); }
    bool Warned() { return dialog->Control(ID_RELEASE_ICON)->isVisibleTo(&*dialog); }
    bool StartEnabled() { return dialog->StartButton()->isEnabled(); }

    releasetest::SiteKeys site;
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::optional<TTervakDialog> dialog;
};

TEST_F(ReleaseLineTest, EveryCaseOfTheTable)
{
    ASSERT_TRUE(fixtures().made());
    for (const auto& c : releasetest::RELEASE_CASES) {
        SCOPED_TRACE(std::string(c.folder) + (c.policy ? " with the policy" : ""));
        Settings_write("RequireRelease", c.policy ? 1 : 0);
        OpenIn(c.folder);
        const bool refused = std::string(c.verdict) == "refused";
        EXPECT_EQ(Warned(), refused);
        EXPECT_EQ(StartEnabled(), !refused);
        EXPECT_EQ(Line().toStdString(), release::summary(dialog->Release));
        EXPECT_STREQ(release::verdict_name(dialog->Release.verdict), c.verdict);
        if (refused) {
            EXPECT_TRUE(Line().startsWith("Refused: ")) << Line().toStdString();
            // The whole reason, with what to do, in the line's tooltip.
            const QString tip = dialog->Control(ID_RELEASE_LINE)->toolTip();
            EXPECT_TRUE(tip.contains(QString::fromUtf8(dialog->Release.problems.front().text.c_str())))
                << tip.toStdString();
        }
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(Line(), "Release 4.12, signed by Velmora Service");
        }
        if (std::string(c.verdict) == "none") {
            EXPECT_EQ(Line(), "No release (plain folder)");
        }
        if (std::string(c.verdict) == "unsigned") {
            EXPECT_EQ(Line(), "Unsigned release 4.12");
        }
    }
}

// The user's own key signs only while the policy is off, and is named as
// theirs; a site key file anyone may write is skipped, and the line's
// details say so.
TEST_F(ReleaseLineTest, TheUsersOwnKeyAndASkippedSiteKey)
{
    ASSERT_TRUE(fixtures().made());
    const std::string own = env.ConfigHome() + "/tervak/keys";
    std::filesystem::create_directories(own);
    std::filesystem::copy_file(fixtures().trusted_keys() + "/Velmora Service.pem", own + "/Velmora Service.pem");
    std::filesystem::remove(site.keys() + "/Velmora Service.pem");
    const std::string loose =
        site.install("/etc/tervak/keys", fixtures().root() + "/keys/other/Somebody Else.pem", "Somebody Else.pem");
    ASSERT_EQ(chmod(loose.c_str(), 0666), 0);

    Settings_write("RequireRelease", 0);
    OpenIn("signed");
    EXPECT_EQ(Line(), "Release 4.12, signed by Velmora Service (your own key)");
    const QString tip = dialog->Control(ID_RELEASE_LINE)->toolTip();
    EXPECT_TRUE(tip.contains(QString::fromStdString("Warning: key file " + loose + ": may be written by anyone (mode 0666)")))
        << tip.toStdString();

    Settings_write("RequireRelease", 1);
    OpenIn("signed");
    EXPECT_EQ(Line(), "Refused: signed by an untrusted key");
    EXPECT_FALSE(StartEnabled());
}

// The reason is one click away: Release... shows all of it in a warning box,
// and Start (Enter reaches it even when the button is disabled) shows the
// same and starts nothing.
TEST_F(ReleaseLineTest, ReleaseButtonAndStartTellTheReason)
{
    ASSERT_TRUE(fixtures().made());
    OpenIn("swapped");
    {
        uitest::BoxWatcher boxes(&*dialog);
        qobject_cast<QPushButton*>(dialog->Control(ID_RELEASE_BUTTON))->click();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        const uitest::SeenBox& box = boxes.Boxes()[0];
        EXPECT_EQ(box.title, "Release");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_TRUE(box.text.startsWith("Refused: ZUN.HEX differs from the release")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("ZUN.HEX is not release 4.12's")) << box.text.toStdString();
    }
    {
        uitest::BoxWatcher boxes(&*dialog);
        dialog->CmStart();
        EXPECT_EQ(dialog->Running, 0);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_TRUE(boxes.Boxes()[0].text.contains("ZUN.HEX is not release 4.12's"));
        EXPECT_TRUE(dialog->StartButton()->isVisible());
        EXPECT_EQ(uitest::Text(&*dialog, 500), "Waiting for selection");
    }
    // A good release: the box is informative and names the signer and the files.
    OpenIn("missing");
    uitest::BoxWatcher boxes(&*dialog);
    qobject_cast<QPushButton*>(dialog->Control(ID_RELEASE_BUTTON))->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(boxes.Boxes()[0].text.contains("signed by Velmora Service"));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains("RAX.HEX: matches the release"));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains("ZUN.HEX: FILE NOT FOUND"));
    // The unit the release names but the folder lacks shows as ever.
    EXPECT_EQ(uitest::Text(&*dialog, 5000), "FILE NOT FOUND !");
}

// A folder chosen with Folder... is checked at once.
TEST_F(ReleaseLineTest, ChangingTheFolderChecksItsRelease)
{
    ASSERT_TRUE(fixtures().made());
    OpenIn("signed");
    EXPECT_TRUE(StartEnabled());
    std::string reason;
    ASSERT_TRUE(UseFolder(fixtures().folder("extra"), &reason)) << reason;
    dialog->ShowFolder();
    dialog->ShowRelease();
    EXPECT_EQ(Line(), "Refused: TOL.HEX is not in the release");
    EXPECT_FALSE(StartEnabled());
    EXPECT_TRUE(Warned());
}

// The site's file sets the policy and the machine type: the user's
// RequireRelease=0 in the dialog's own store leaves the policy on, and the
// line refuses what the site does not allow, with Start disabled.
TEST_F(ReleaseLineTest, TheSitesPolicyAndMachineType)
{
    ASSERT_TRUE(fixtures().made());
    // The site's file, in the same test site as its keys.
    std::ofstream(site.folder("/etc/xdg/Velmora") + "/Download.conf") << "[General]\nRequireRelease=1\nMachineType=M7\n";
    Settings_write("RequireRelease", 0);
    struct Case {
        const char* folder;
        const char* line;
    };
    const Case cases[] = {
        {"plain", "Refused: no release in this folder"},
        {"five-partial", "Refused: TOL.HEX and VIK.HEX are missing"},
        {"type-m9", "Refused: release for machine type M9, not M7"},
        {"no-type", "Refused: release names no machine type"},
        {"five", "Release 4.12, signed by Velmora Service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        OpenIn(c.folder);
        EXPECT_EQ(Line().toStdString(), c.line);
        EXPECT_EQ(StartEnabled(), std::string(c.folder) == "five");
    }
}

// A run from a copy of a signed release in the working directory.
class ReleaseRunTest : public ReleaseLineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().made());
        SKIP_UNLESS_ROOT();
        for (const auto& entry : std::filesystem::directory_iterator(fixtures().folder("signed")))
            std::filesystem::copy_file(entry.path(), std::filesystem::path(env.Work()) / entry.path().filename());
        std::filesystem::current_path(env.Work());
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
        Settings_applyports();
        dialog.emplace();
        dialog->show();
    }
    void TearDown() override
    {
        dialog.reset();
        machine->stop();
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
    std::vector<nlohmann::json> History()
    {
        std::ifstream in(env.Root() + "/state/tervak/history.jsonl");
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    std::unique_ptr<sim::Machine> machine;
};

TEST_F(ReleaseRunTest, ASignedReleaseIsInstalledAndRecorded)
{
    EXPECT_EQ(Line(), "Release 4.12, signed by Velmora Service");
    uitest::BoxWatcher boxes(&*dialog);
    dialog->StartButton()->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Information");
    EXPECT_TRUE(machine->image(0).ended);
    EXPECT_TRUE(machine->image(4).ended);
    EXPECT_EQ(Line(), "Release 4.12, signed by Velmora Service");
    const std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["release"]["verdict"], "signed");
    EXPECT_EQ(history[0]["release"]["signed_by"], "Velmora Service");
    EXPECT_EQ(history[0]["release"]["version"], "4.12");
}

// The line said "signed" when the folder was read; a unit file replaced
// afterwards is caught by Start's own check, on the bytes it would send:
// nothing reaches the machine, not even the EEPROM erase.
TEST_F(ReleaseRunTest, AUnitReplacedAfterTheLineWasShownIsRefusedAtStart)
{
    EXPECT_TRUE(StartEnabled());
    std::filesystem::copy_file(fixtures().root() + "/work/release-4.11/ZUN.HEX", "ZUN.HEX",
                               std::filesystem::copy_options::overwrite_existing);
    uitest::BoxWatcher boxes(&*dialog);
    dialog->StartButton()->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const uitest::SeenBox& box = boxes.Boxes()[0];
    EXPECT_EQ(box.title, "Release Refused");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.text.startsWith("ZUN.HEX: is not release 4.12's: its SHA-256 differs")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("Nothing was sent to the machine")) << box.text.toStdString();
    EXPECT_EQ(uitest::Text(&*dialog, 5000), "RELEASE REFUSED");
    EXPECT_EQ(uitest::Text(&*dialog, 500), "Release refused. Nothing sent.");
    EXPECT_EQ(uitest::Text(&*dialog, 503), "Release... tells why and what to do.");
    // The line shows the run's verdict; Start stays disabled.
    EXPECT_EQ(Line(), "Refused: ZUN.HEX differs from the release");
    EXPECT_TRUE(Warned());
    EXPECT_FALSE(StartEnabled());
    EXPECT_TRUE(dialog->StartButton()->isVisible());
    EXPECT_EQ(machine->counters().frames, 0u);
    EXPECT_EQ(machine->counters().erases, 0u);
    const std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["outcome"], "file error");
    EXPECT_EQ(history[0]["release"]["verdict"], "refused");
    EXPECT_EQ(history[0]["release"]["cause"], "unit-differs");
}

// A release older than the one that last went into the machine: Start asks
// first, No the default; No (or Enter) sends nothing, Yes lets it in on
// purpose and the history says so.
TEST_F(ReleaseRunTest, AnOlderReleaseIsSentOnlyAfterYes)
{
    auto start_for = [this](const char* serial, int answer) {
        qobject_cast<QLineEdit*>(dialog->Control(ID_MACHINE_ENTRY))->setText(serial);
        uitest::BoxWatcher boxes(&*dialog, answer);
        dialog->StartButton()->click();
        return boxes.Boxes();
    };
    // A real run of 4.12 into SN-7, then made into one of 4.20.
    ASSERT_EQ(start_for("SN-7", 0).size(), 1u);
    std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    history[0]["release"]["version"] = "4.20";
    history[0]["time"] = "2026-12-01T14:22:05Z";
    std::ofstream(env.Root() + "/state/tervak/history.jsonl", std::ios::trunc) << history[0].dump() << "\n";
    const uint64_t frames = machine->counters().frames;

    // Enter answers the question with its default, No.
    std::vector<uitest::SeenBox> boxes = start_for("SN-7", 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Older Release");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.startsWith(
        "Release 4.12 is older than 4.20, which went into machine SN-7 on 2026-12-01 14:22 UTC."))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[1].title, "Release Refused");
    EXPECT_TRUE(boxes[1].text.contains("Release 4.12 is older than 4.20")) << boxes[1].text.toStdString();
    EXPECT_EQ(machine->counters().frames, frames);
    EXPECT_EQ(uitest::Text(&*dialog, 500), "Release refused. Nothing sent.");
    history = History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1]["outcome"], "file error");
    EXPECT_EQ(history[1]["release"]["cause"], "older");
    EXPECT_EQ(history[1]["allowed_older"], false);
    // The folder's release may suit another machine: Start stays usable.
    EXPECT_EQ(Line(), "Release 4.12, signed by Velmora Service");
    EXPECT_TRUE(StartEnabled());

    // No, pressed: the same.
    boxes = start_for("SN-7", QMessageBox::No);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Release Refused");
    EXPECT_EQ(machine->counters().frames, frames);

    // Yes: it goes in, and the history says it was on purpose.
    boxes = start_for("SN-7", QMessageBox::Yes);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Older Release");
    EXPECT_EQ(boxes[1].title, "Information");
    EXPECT_GT(machine->counters().frames, frames);
    history = History();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[3]["outcome"], "success");
    EXPECT_EQ(history[3]["allowed_older"], true);
}

// The site's machine type set after the line was shown: Start's own check,
// shared with tervak-cli, refuses the release for another type before the
// first frame, naming both types.
TEST_F(ReleaseRunTest, StartRefusesAReleaseForAnotherMachineType)
{
    EXPECT_TRUE(StartEnabled());
    std::ofstream(site.folder("/etc/xdg/Velmora") + "/Download.conf") << "[General]\nMachineType=M9\n";
    uitest::BoxWatcher boxes(&*dialog);
    dialog->StartButton()->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Release Refused");
    EXPECT_TRUE(boxes.Boxes()[0].text.contains("is for machine type M7; this station's machines are of type M9"))
        << boxes.Boxes()[0].text.toStdString();
    EXPECT_EQ(uitest::Text(&*dialog, 500), "Release refused. Nothing sent.");
    EXPECT_EQ(machine->counters().frames, 0u);
    EXPECT_EQ(machine->counters().erases, 0u);
    const std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["release"]["cause"], "machine-type");
}

}  // namespace
