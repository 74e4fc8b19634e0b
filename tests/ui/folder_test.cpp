// The firmware folder: what a DIR or FILE argument stands for, the folder
// the program starts in (command line, then the remembered folder, then the
// working directory), and the Folder... button with its chooser.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/dialog.h"
#include "dialog/folder.h"
#include "ui/folder_chooser.h"
#include "ui/frame.h"
#include "settings/settings.h"
#include "dialog/statics.h"
#include "dialog/unitcontrol.h"
#include "ui_support.h"

namespace {

using uitest::Text;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Which of the five units the dialog finds: "RS" for RAX and SEV.
QString UnitsFound(TDialog* dialog)
{
    QString found;
    for (int slot = 0; slot < 5; ++slot) {
        const QString status = Text(dialog, (slot + 1) * 1000);
        const bool present = status != "FILE NOT FOUND !";
        auto* box = qobject_cast<QCheckBox*>(dialog->Control(101 + slot));
        EXPECT_EQ(box->isEnabled(), present) << slot;
        if (present)
            found += QLatin1Char("RSTVZ"[slot]);
    }
    return found;
}

TEST(FolderOfArgument, DirectoryItselfFilesFolderNothingForMissing)
{
    uitest::PrivateEnvironment env;
    uitest::WriteFile("fw/v4/RAX.HEX", ":00000001FF\n");
    const std::string work = env.Work();
    const std::pair<std::string, std::string> cases[] = {
        {"fw/v4", work + "/fw/v4"},
        {"fw/v4/", work + "/fw/v4"},
        {"fw/v4/RAX.HEX", work + "/fw/v4"},
        {"fw/../fw/v4/RAX.HEX", work + "/fw/v4"},
        {".", work},
        {work + "/fw", work + "/fw"},
        {"fw/v4/SEV.HEX", ""},
        {"no-such-folder", ""},
        {"", ""}};
    for (const auto& [argument, folder] : cases) {
        EXPECT_EQ(FolderOfArgument(argument), folder) << argument;
        EXPECT_EQ(FolderOfArgument(argument).empty(), folder.empty()) << argument;
    }
}

// Three folders that hold different units, so that the dialog's texts tell
// which one it reads: the start directory RAX, the argument's folder SEV,
// the remembered folder TOL.
class StartFolderTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    std::unique_ptr<uitest::AppCommandLine> command_line;
    std::unique_ptr<TTervakApp> app;

    std::string Argument() const { return env.Root() + "/argument"; }
    std::string Remembered() const { return env.Root() + "/remembered"; }

    void SetUp() override
    {
        uitest::WriteUnitHex("RAX", 100, 1, env.Work());
        uitest::WriteUnitHex("SEV", 100, 2, Argument());
        uitest::WriteUnitHex("TOL", 100, 3, Remembered());
    }
    void TearDown() override { app.reset(); }
    // main's start-up, then the application with `arguments`.
    TTervakDialog* Start(const QStringList& arguments)
    {
        command_line = std::make_unique<uitest::AppCommandLine>(arguments);
        uitest::UseOffscreenPlatform();
        Settings_open();
        app = std::make_unique<TTervakApp>(command_line->argc, command_line->argv.data());
        app->setQuitOnLastWindowClosed(false);
        app->InitInstance();
        return app->MainWindow()->Client();
    }
};

struct StartCase {
    const char* name;
    const char* argument;    // "argument" and "remembered" stand for those folders
    const char* remembered;  // the stored "Folder", or null
    const char* found;       // the units the dialog finds
    const char* folder;      // the folder it runs in: "work", "argument", "remembered"
    bool stores_argument;    // "Folder" then holds the argument's folder
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartFolderCases : public StartFolderTest, public ::testing::WithParamInterface<StartCase> {
protected:
    QString Resolve(const char* word) const
    {
        const std::string w = word;
        if (w == "argument")
            return Q(Argument());
        if (w == "argument-file")
            return Q(Argument() + "/SEV.HEX");
        if (w == "remembered")
            return Q(Remembered());
        if (w == "work")
            return Q(env.Work());
        return Q(env.Root() + "/" + w);  // a folder that does not exist
    }
};

TEST_P(StartFolderCases, CommandLineThenRememberedThenWorkingDirectory)
{
    const StartCase& c = GetParam();
    if (c.remembered)
        uitest::StoreSetting("Folder", Resolve(c.remembered));
    QStringList arguments;
    if (c.argument)
        arguments << Resolve(c.argument);
    TTervakDialog* dialog = Start(arguments);

    EXPECT_EQ(UnitsFound(dialog), c.found);
    const QString folder = Resolve(c.folder);
    EXPECT_EQ(QDir::currentPath(), folder);
    EXPECT_EQ(dialog->FolderLine()->text(), folder);
    EXPECT_EQ(dialog->FolderLine()->toolTip(), folder);
    const QString stored = uitest::StoredSetting("Folder");
    if (c.stores_argument)
        EXPECT_EQ(stored, Q(Argument()));
    else
        EXPECT_EQ(stored, c.remembered ? Resolve(c.remembered) : QString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFolderCases,
    ::testing::Values(
        StartCase{"Nothing", nullptr, nullptr, "R", "work", false},
        StartCase{"Dir", "argument", nullptr, "S", "argument", true},
        StartCase{"File", "argument-file", nullptr, "S", "argument", true},
        StartCase{"Remembered", nullptr, "remembered", "T", "remembered", false},
        StartCase{"DirBeforeRemembered", "argument", "remembered", "S", "argument", true},
        StartCase{"FileBeforeRemembered", "argument-file", "remembered", "S", "argument", true},
        // A remembered folder that is gone: the working directory, and the
        // value is kept for when it is back (a removable disk).
        StartCase{"RememberedGone", nullptr, "gone", "R", "work", false},
        // A missing DIR: as if none was given.
        StartCase{"MissingDir", "missing", "remembered", "T", "remembered", false},
        StartCase{"MissingDirNothingRemembered", "missing", nullptr, "R", "work", false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(StartFolderTest, OptionsBesideTheFolderStillWork)
{
    TTervakDialog* dialog = Start({"-u", Q(Argument() + "/SEV.HEX")});
    EXPECT_EQ(UnitsFound(dialog), "S");
    EXPECT_EQ(QDir::currentPath(), Q(Argument()));
    EXPECT_TRUE(app->MainWindow()->isVisible());
}

// The Folder... button on a dialog of its own, with the chooser replaced.
class FolderButtonTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::optional<TTervakDialog> dialog;
    QString answer;         // what the chooser returns
    QString asked_from;     // the folder it was opened at
    QWidget* asked_parent = nullptr;
    int asked = 0;

    std::string Chosen() const { return env.Root() + "/chosen"; }

    void SetUp() override
    {
        SetFolderChooser([this](QWidget* parent, const QString& current) {
            ++asked;
            asked_parent = parent;
            asked_from = current;
            return answer;
        });
        uitest::WriteUnitHex("RAX", 100, 1);
        uitest::WriteUnitHex("SEV", 100, 2);
        uitest::WriteUnitHex("VIK", 100, 4, Chosen());
        uitest::WriteUnitHex("ZUN", 100, 5, Chosen());
        dialog.emplace();
        dialog->show();
    }
    void TearDown() override
    {
        dialog.reset();
        SetFolderChooser(nullptr);
    }
    QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(dialog->Control(id)); }
};

TEST_F(FolderButtonTest, TheChosenFolderIsEnteredShownRememberedAndItsFilesTestedAtOnce)
{
    ASSERT_EQ(UnitsFound(&*dialog), "RS");
    EXPECT_EQ(dialog->FolderLine()->text(), Q(env.Work()));
    // The run's fields of a unit, and a tick the operator took off.
    dialog->Units[3]->Bytes->SetValue(512);
    Box(104)->setChecked(false);

    answer = Q(Chosen());
    dialog->FolderButton()->click();

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_parent, &*dialog);
    EXPECT_EQ(asked_from, Q(env.Work()));
    EXPECT_EQ(QDir::currentPath(), Q(Chosen()));
    EXPECT_EQ(dialog->FolderLine()->text(), Q(Chosen()));
    EXPECT_EQ(uitest::StoredSetting("Folder"), Q(Chosen()));
    EXPECT_EQ(UnitsFound(&*dialog), "VZ");
    for (int slot : {0, 1, 2})
        EXPECT_EQ(Text(&*dialog, (slot + 1) * 1000), "FILE NOT FOUND !") << slot;
    EXPECT_EQ(Text(&*dialog, 4000), "");
    EXPECT_EQ(Text(&*dialog, 4001), "0");
    EXPECT_EQ(dialog->Units[3]->FileFound, 1);
    EXPECT_EQ(dialog->Units[0]->FileFound, 0);
    // Ticks stay as the operator left them; a missing file's box stays ticked.
    EXPECT_FALSE(Box(104)->isChecked());
    EXPECT_TRUE(Box(105)->isChecked());
    EXPECT_TRUE(Box(101)->isChecked());
    EXPECT_TRUE(Box(116)->isChecked());

    // Back to the start directory: its files are found again.
    answer = Q(env.Work());
    dialog->FolderButton()->click();
    EXPECT_EQ(asked_from, Q(Chosen()));
    EXPECT_EQ(UnitsFound(&*dialog), "RS");
    EXPECT_EQ(uitest::StoredSetting("Folder"), Q(env.Work()));
}

TEST_F(FolderButtonTest, CancellingChangesNothing)
{
    answer = QString();
    dialog->FolderButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QDir::currentPath(), Q(env.Work()));
    EXPECT_EQ(UnitsFound(&*dialog), "RS");
    EXPECT_TRUE(uitest::StoredSetting("Folder").isNull());
}

TEST_F(FolderButtonTest, AFolderThatCannotBeEnteredIsReportedAndNothingChanges)
{
    answer = Q(env.Root() + "/gone");
    uitest::BoxWatcher watcher(&*dialog);
    dialog->FolderButton()->click();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Folder");
    EXPECT_TRUE(watcher.Boxes()[0].text.contains(answer)) << watcher.Boxes()[0].text.toStdString();
    EXPECT_TRUE(watcher.Boxes()[0].text.contains("No such file or directory"));
    EXPECT_EQ(watcher.Boxes()[0].owner, &*dialog);
    EXPECT_EQ(QDir::currentPath(), Q(env.Work()));
    EXPECT_EQ(dialog->FolderLine()->text(), Q(env.Work()));
    EXPECT_EQ(UnitsFound(&*dialog), "RS");
    EXPECT_TRUE(uitest::StoredSetting("Folder").isNull());
}

TEST_F(FolderButtonTest, ALongFolderIsShortenedInTheMiddleWithTheWholeInTheTooltip)
{
    std::string deep = Chosen();
    for (int i = 0; i < 12; ++i)
        deep += "/a-rather-long-folder-name-" + std::to_string(i);
    ASSERT_TRUE(QDir().mkpath(Q(deep)));
    answer = Q(deep);
    dialog->FolderButton()->click();
    const QString shown = dialog->FolderLine()->text();
    EXPECT_EQ(dialog->FolderLine()->toolTip(), Q(deep));
    EXPECT_LE(dialog->FolderLine()->fontMetrics().horizontalAdvance(shown),
              dialog->FolderLine()->width());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("name-11")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(Q(env.Root()).left(5))) << shown.toStdString();
}

TEST_F(FolderButtonTest, NotDuringARun)
{
    dialog->Running = 1;
    answer = Q(Chosen());
    dialog->CmFolder();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(QDir::currentPath(), Q(env.Work()));
    dialog->Running = 0;
}

}  // namespace
