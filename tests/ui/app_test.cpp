// The application shell: the frame around the dialog, its icon and size, the
// show command, the file-type keys and desktop entry written or removed by
// the command line, and the simulated machine of a "-simulate" session.
#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/uart.h"
#include "sim/sim.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/filetypes.h"
#include "ui/frame.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace {

// The backslash separates nested keys, so this names the DefaultIcon subkey of Tervak.Application.
// The parent cannot be deleted while this subkey exists, so an unregister has to remove the subkey
// first.
const QString kIconKey = QStringLiteral("Tervak.Application\\DefaultIcon");

// No application is built in a SetUp step. Each test first prepares stored settings, files or
// keys, then calls Make, and finally InitInstance, which does the registration and opens the
// window. Members are destroyed in reverse order, so the environment outlasts everything that uses
// it.
class AppTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    // Qt's application object refers to argc and argv for its whole life, so their owner is
    // declared before app and destroyed after it.
    std::unique_ptr<uitest::AppCommandLine> command_line;
    std::unique_ptr<TTervakApp> app;

    // Call this once per test. A second call would free the old arguments while the first
    // application still refers to them.
    void Make(const QStringList& arguments)
    {
        command_line = std::make_unique<uitest::AppCommandLine>(arguments);
        // Qt picks its platform plugin while the application object is being constructed, so the
        // offscreen choice has to come first.
        uitest::UseOffscreenPlatform();
        app = std::make_unique<TTervakApp>(command_line->argc, command_line->argv.data());
        app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        // The application goes first, while its arguments and the private environment still exist.
        app.reset();
        // The port paths live outside the application object, and tests with stored devices or
        // -simulate change them. Handing null to every port keeps one test's devices out of the
        // next.
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
};

TEST_F(AppTest, ApplicationNameAndInstancePointer)
{
    Make({});
    EXPECT_EQ(TheApp, app.get());
    EXPECT_EQ(TTervakApp::applicationName(), "Velmora Download Application V.02.06.00");
    EXPECT_EQ(app->CommandLine(), QStringList());
}

TEST_F(AppTest, FrameFitsTheDialogPlusThirtyPixelsWithIconAndCaption)
{
    Make({});
    app->InitInstance();
    TSDIDecFrame* frame = app->MainWindow();
    ASSERT_NE(frame, nullptr);
    TTervakDialog* client = frame->Client();
    EXPECT_EQ(client, TheDialog);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(client->isVisible());
    EXPECT_EQ(frame->windowTitle(), "Velmora Download Application V.02.06.00");
    EXPECT_EQ(client->parentWidget(), frame);
    EXPECT_EQ(client->pos(), QPoint(0, 0));
    EXPECT_EQ(frame->width(), client->width());
    // The width matches and the dialog sits at (0, 0), so the 30 extra pixels form a strip below
    // the dialog.
    EXPECT_EQ(frame->height(), client->height() + 30);

    const QIcon icon = frame->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image(QStringLiteral(":/tervak/icon1001.png"));
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_FALSE(image.hasAlphaChannel());
    EXPECT_EQ(image.depth(), 32);  // 24-bit colour, padded to 32 in memory
}

TEST(ShowCommand, HiddenAndMinimisedWithoutActivationStayOthersOpenNormally)
{
    // The range covers the Win32 show values from SW_HIDE (0) up to 11. For example 3,
    // SW_SHOWMAXIMIZED, comes back as 1, SW_SHOWNORMAL, while 0 and 7 come back unchanged.
    for (int show = 0; show <= 11; ++show) {
        const int expected = (show == SW_HIDE || show == SW_SHOWMINNOACTIVE) ? show : SW_SHOWNORMAL;
        EXPECT_EQ(AdjustShowCommand(show), expected) << show;
    }
}

TEST_F(AppTest, MaximisedRequestOpensANormalWindow)
{
    Make({});
    // CmdShow has to be set between Make and InitInstance. InitInstance adjusts the value, stores
    // the result back in CmdShow and shows the frame by it.
    app->CmdShow = SW_SHOWMAXIMIZED;
    app->InitInstance();
    EXPECT_EQ(app->CmdShow, SW_SHOWNORMAL);
    EXPECT_TRUE(app->MainWindow()->isVisible());
    EXPECT_FALSE(app->MainWindow()->isMaximized());
    EXPECT_EQ(app->MainWindow()->height(), app->MainWindow()->Client()->height() + 30);
}

TEST_F(AppTest, HiddenRequestStaysHidden)
{
    Make({});
    app->CmdShow = SW_HIDE;
    app->InitInstance();
    EXPECT_FALSE(app->MainWindow()->isVisible());
    // Still set up: the dialog's fields have their first texts.
    EXPECT_EQ(uitest::Text(app->MainWindow()->Client(), 500), "Waiting for selection");
}

TEST_F(AppTest, StartWithoutArgumentsRegistersTheModuleAndTheDesktopEntry)
{
    // A stale path is planted first, so the test shows that a start overwrites an existing value
    // and does not merely fill in a missing one.
    ClassKey_setdefault(kIconKey, QStringLiteral("/old/path/tervak"));
    Make({});
    app->InitInstance();
    const QString module = TTervakApp::applicationFilePath();
    EXPECT_TRUE(QFileInfo(module).isAbsolute());
    EXPECT_EQ(ClassKey_default(kIconKey), module);
    // The root follows the private data home, which keeps the keys written here out of the real
    // user's data.
    EXPECT_EQ(ClassesRoot(), QString::fromStdString(env.DataHome()) + "/tervak/classes");

    QFile entry(DesktopEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The file is compared with the generator's own output, which would hide a mistake in the
    // generator itself. The literal lines checked next cover that.
    EXPECT_EQ(text, DesktopEntryText(module, DesktopIconPath()));
    EXPECT_TRUE(text.contains("\nName=Tervak\n"));
    EXPECT_TRUE(text.contains("\nExec=" + module + " %f\n"));
    EXPECT_TRUE(text.contains("\nMimeType=text/x-ihex;\n"));
    // What a start writes must be recognised as our own later, or it could not be removed once a
    // package is installed.
    EXPECT_TRUE(IsOwnDesktopEntry(DesktopEntryPath()));
    const QImage icon(DesktopIconPath());
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

// The entry of an installed package, where the desktop looks for it.
void InstallPackagedEntry(const uitest::PrivateEnvironment& env)
{
    // InstalledDesktopEntry() finds the entry at this place. Its Icon line holds a theme name and
    // not a path.
    uitest::WriteFile(
        env.SystemData() + "/applications/tervak.desktop",
        "[Desktop Entry]\nType=Application\nName=Tervak\nExec=tervak %f\nIcon=tervak\n");
}

// What an earlier version wrote on every start, also beside a package.
const char* const kOlderOwnEntry =
    "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Tervak\nGenericName=Firmware Download\n"
    "Comment=Install firmware into the units of a machine over an RS485 line\n"
    "Exec=/usr/bin/tervak\nIcon=%1\nTerminal=false\nCategories=Development;Electronics;\n";

TEST_F(AppTest, BesideAnInstalledEntryNoPerUserEntryIsWrittenAndAnOlderOneOfOursGoes)
{
    InstallPackagedEntry(env);
    // Filling %1 with the per-user icon path is what makes this entry count as ours. Its Exec line
    // differs from today's text, so ownership does not depend on the whole file matching.
    uitest::WriteFile(DesktopEntryPath().toStdString(),
                      QString::fromLatin1(kOlderOwnEntry).arg(DesktopIconPath()).toStdString());
    // The content need not be a real image, since the test only looks at whether the file is still
    // there afterwards.
    uitest::WriteFile(DesktopIconPath().toStdString(), "png");
    // Checked before the start, so that the file's absence afterwards can only mean it was
    // recognised and removed.
    ASSERT_TRUE(IsOwnDesktopEntry(DesktopEntryPath()));
    EXPECT_EQ(InstalledDesktopEntry(),
              QString::fromStdString(env.SystemData() + "/applications/tervak.desktop"));

    Make({});
    app->InitInstance();
    EXPECT_FALSE(QFileInfo::exists(DesktopEntryPath()));
    EXPECT_FALSE(QFileInfo::exists(DesktopIconPath()));
    // The file-type keys are written as ever.
    EXPECT_EQ(ClassKey_default(kIconKey), TTervakApp::applicationFilePath());
}

TEST_F(AppTest, APerUserEntryThatIsNotOursStaysBesideAnInstalledEntry)
{
    InstallPackagedEntry(env);
    // Made by hand: the theme's icon name, not our per-user icon file.
    const std::string own_text = "[Desktop Entry]\nType=Application\nName=Tervak\n"
                                 "Exec=/opt/tervak-test/bin/tervak %f\nIcon=tervak\n";
    // The entry has the same name and place as one of ours, and differs from it in the Icon line's
    // form. Treating it as ours would delete a user's own file.
    uitest::WriteFile(DesktopEntryPath().toStdString(), own_text);
    EXPECT_FALSE(IsOwnDesktopEntry(DesktopEntryPath()));
    Make({});
    app->InitInstance();
    QFile entry(DesktopEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The text must be unchanged to the byte, so the entry may be neither removed nor rewritten.
    EXPECT_EQ(entry.readAll().toStdString(), own_text);
}

TEST_F(AppTest, WithoutAnInstalledEntryAnOlderPerUserEntryIsRewritten)
{
    uitest::WriteFile(DesktopEntryPath().toStdString(),
                      QString::fromLatin1(kOlderOwnEntry).arg(DesktopIconPath()).toStdString());
    // A null path means no packaged entry was found, which is the case where the per-user entry is
    // kept up to date.
    EXPECT_TRUE(InstalledDesktopEntry().isNull());
    Make({});
    app->InitInstance();
    QFile entry(DesktopEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The old text is replaced as a whole, so the Exec line now names the running module and
    // passes %f.
    EXPECT_EQ(QString::fromUtf8(entry.readAll()),
              DesktopEntryText(TTervakApp::applicationFilePath(), DesktopIconPath()));
}

TEST_F(AppTest, UnregisterRemovesTheKeysAndTheWindowStillWorks)
{
    // The keys are written directly, before any application exists, so that there is something for
    // the unregister start to remove.
    RegisterFileTypes(QStringLiteral("/usr/bin/tervak"));
    ASSERT_TRUE(ClassKey_exists(kIconKey));
    // The document key must be missing here, or its presence after the start would not show that
    // unregistering created it.
    ASSERT_FALSE(ClassKey_exists("Tervak.Document.1"));
    Make({"/UNREGISTER"});
    app->InitInstance();
    EXPECT_FALSE(ClassKey_exists(kIconKey));
    EXPECT_FALSE(ClassKey_exists("Tervak.Application"));
    // Opened with creation: an empty document key is left behind.
    EXPECT_TRUE(ClassKey_exists("Tervak.Document.1"));
    EXPECT_FALSE(ClassKey_exists("Tervak.Document.1\\DefaultIcon"));
    EXPECT_FALSE(QFileInfo::exists(DesktopEntryPath()));
    EXPECT_FALSE(QFileInfo::exists(DesktopIconPath()));

    // Unregistering does not end the program: InitInstance goes on to open the window with its
    // usual first texts.
    TSDIDecFrame* frame = app->MainWindow();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->Client()->StartButton()->isVisible());
    EXPECT_EQ(uitest::Text(frame->Client(), 500), "Waiting for selection");
}

TEST_F(AppTest, ShortUnregisterOptionAlsoUnregisters)
{
    RegisterFileTypes(QStringLiteral("/usr/bin/tervak"));
    Make({"-u"});
    app->InitInstance();
    EXPECT_FALSE(ClassKey_exists(kIconKey));
}

TEST_F(AppTest, LongerOptionRegistersInstead)
{
    // The option is compared over its own length. "unregisterx" has 11 characters against the 10
    // of "unregister", so it does not match and the start registers as usual.
    Make({"-unregisterx"});
    app->InitInstance();
    EXPECT_EQ(ClassKey_default(kIconKey), TTervakApp::applicationFilePath());
}

TEST_F(AppTest, RegistryFailuresAreSilent)
{
    // The data home is a plain file: nothing can be written under it.
    const std::string blocker = env.Root() + "/blocker";
    uitest::WriteFile(blocker, "x");
    // This has to come before InitInstance, which writes the keys and the desktop entry under the
    // data home.
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    Make({});
    app->InitInstance();
    EXPECT_TRUE(app->MainWindow()->isVisible());
    // A null string, as opposed to an empty one, tells that the key has no value at all.
    EXPECT_TRUE(ClassKey_default(kIconKey).isNull());
}

TEST(ClassKeys, AKeyWithSubkeysIsNotDeleted)
{
    // The key functions need no application object, so this test sets up only the environment.
    uitest::PrivateEnvironment env;
    ASSERT_TRUE(ClassKey_setdefault("Tervak.Application\\DefaultIcon", "x"));
    // Deletion does not descend into subkeys: it fails while DefaultIcon exists and succeeds once
    // that is gone. Deleting a key that is already missing also returns false.
    EXPECT_FALSE(ClassKey_delete(QString(), "Tervak.Application"));
    EXPECT_TRUE(ClassKey_delete("Tervak.Application", "DefaultIcon"));
    EXPECT_TRUE(ClassKey_delete(QString(), "Tervak.Application"));
    EXPECT_FALSE(ClassKey_exists("Tervak.Application"));
    EXPECT_FALSE(ClassKey_delete(QString(), "Tervak.Application"));
}

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscapedWhereNeeded)
{
    // Two layers of escaping add up here. Inside quotes a dollar sign, a quote or a backslash gets
    // a backslash, and the desktop file's string rules then double each backslash. So a$b becomes
    // a\\$b, and one backslash becomes four. A percent sign is doubled because it starts a field
    // code, but it needs no quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/tervak", "/usr/bin/tervak"},
        {"/opt/My Tools/tervak", "\"/opt/My Tools/tervak\""},
        {"/opt/a$b/tervak", "\"/opt/a\\\\$b/tervak\""},
        {"/opt/100%/tervak", "/opt/100%%/tervak"},
        {"/opt/q\"x/tervak", "\"/opt/q\\\\\"x/tervak\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(DesktopExecArgument(path), exec) << path;
}

TEST_F(AppTest, PortButtonsShowTheStoredDevices)
{
    // Setting names count ports from one and the code counts from zero, so COM2 is port 1. The
    // stored name reaches the port table through Settings_applyports, which runs before the dialog
    // is built.
    uitest::StoreSetting("Ports/COM2", "/dev/ttyUSB3");
    Settings_applyports();
    Make({});
    app->InitInstance();
    TTervakDialog* dialog = app->MainWindow()->Client();
    // The device heads each tooltip (what it is and whether it is there follow).
    EXPECT_EQ(dialog->PortButton(1)->toolTip().section('\n', 0, 0), "/dev/ttyUSB3");
    // Port 0 has no stored device and shows its default one.
    EXPECT_EQ(dialog->PortButton(0)->toolTip().section('\n', 0, 0), "/dev/ttyS0");
    EXPECT_EQ(app->Simulator(), nullptr);
}

TEST_F(AppTest, SimulateMapsEveryPortToOneSimulatedMachine)
{
    // A real device is stored for port 1 to show that the simulation overrides stored settings as
    // well.
    uitest::StoreSetting("Ports/COM2", "/dev/ttyUSB3");
    Settings_applyports();
    Make({"-simulate"});
    app->InitInstance();
    sim::Machine* machine = app->Simulator();
    ASSERT_NE(machine, nullptr);
    const QString device = QString::fromStdString(machine->device());
    EXPECT_TRUE(QFileInfo::exists(device));
    TTervakDialog* dialog = app->MainWindow()->Client();
    for (int port = 0; port < MAXPORT; ++port) {
        EXPECT_EQ(QString::fromLocal8Bit(Uart_path(port)), device) << port;
        EXPECT_EQ(dialog->PortButton(port)->toolTip(), device + "\npresent") << port;
    }
    // The session still registers: -simulate is no unregister option.
    EXPECT_TRUE(ClassKey_exists(kIconKey));
}

// The runs of a -simulate session are marked as such in the history, with
// each unit's bytes confirmed by its station and its status code.
TEST_F(AppTest, TheHistoryMarksTheRunsOfASimulatedSession)
{
    // This is the only unit file written, so the run's record must list exactly one unit. The
    // returned byte count is compared with the count confirmed in the history.
    const uint32_t bytes = uitest::WriteUnitHex("ZUN", 300, 8);
    Make({"-simulate"});
    app->InitInstance();
    TTervakDialog* dialog = app->MainWindow()->Client();
    // The watcher has to exist before the click, because the run and its result box are over by
    // the time click() returns.
    uitest::BoxWatcher watcher(dialog);
    dialog->StartButton()->click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information") << watcher.Boxes()[0].text.toStdString();
    std::ifstream in(env.Root() + "/state/tervak/history.jsonl");
    std::string line;
    // The history holds one JSON object per line. The environment is new for this test, so the
    // first line belongs to this run.
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json run = nlohmann::json::parse(line);
    EXPECT_EQ(run["simulated"], true);
    EXPECT_EQ(run["program"], "tervak");
    // A null cause, for the run and for its unit, goes with a run that ended without a failure.
    EXPECT_TRUE(run["cause"].is_null());
    ASSERT_EQ(run["units"].size(), 1u);
    EXPECT_EQ(run["units"][0]["status_code"], 3);
    EXPECT_EQ(run["units"][0]["bytes_confirmed"], bytes);
    EXPECT_TRUE(run["units"][0]["cause"].is_null());
}

}  // namespace
