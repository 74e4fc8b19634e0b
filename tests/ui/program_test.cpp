// The built tervak as a process, and what the package installs beside it:
// --version and --help answer without a display and without starting the
// window library; the desktop entries pass desktop-file-validate; the
// Intel HEX type of the package is one the shared MIME database takes.
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/cli_process.h"
#include "support/hexgen.h"
#include "ui/filetypes.h"

namespace {

using clitest::Finished;
using clitest::TempDir;

// Both paths come from macros the build defines, so the tests run the binary in the build tree and
// read the source tree's files, whatever the current directory is.
const std::string kProgram = std::string(TERVAK_BINARY_DIR) + "/src/ui/tervak";
const std::string kSource = TERVAK_SOURCE_DIR;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Hidden makes dot files count as well, and NoDotAndDotDot keeps the two standing entries from
// making every directory look full. A directory that does not exist also counts as empty.
bool IsEmptyDir(const std::string& path)
{
    return QDir(QString::fromStdString(path))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
        .isEmpty();
}

class ProgramTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so the emptiness checks see only what that test's
    // own runs wrote.
    TempDir work, config, data;

    // This changes the environment of the test process itself and nothing restores it, so later
    // tests in the same process run without these variables too.
    void SetUp() override
    {
        // No screen of any kind, and no platform named: as on a console.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
    // The XDG variables lead settings and data into the temporary folders, which keeps the user's
    // own out of the test and gives the emptiness checks a place to look.
    Finished Run(const std::vector<std::string>& args)
    {
        return clitest::run_program(
            kProgram, args, work.path(),
            {"XDG_CONFIG_HOME=" + config.path(), "XDG_DATA_HOME=" + data.path()});
    }
};

TEST_F(ProgramTest, VersionPrintsTheOneVersionAndExits)
{
    // Only the first list names its type: the loop deduces the element type from it, which bare
    // inner braces would not allow. The cases also cover upper case with one dash, and the option
    // after a folder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"-VERSION"}, {"/srv/fw", "--version"}}) {
        const Finished f = Run(args);
        ASSERT_TRUE(f.exited) << args[0] << f.err;
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.out, "tervak " TERVAK_VERSION "\n");
        // Checks the form of the version macro itself: 4.12 would pass the comparison above but
        // fail here, as three numbers are required.
        EXPECT_TRUE(QRegularExpression("^tervak \\d+\\.\\d+\\.\\d+\n$")
                        .match(QString::fromStdString(f.out))
                        .hasMatch());
        EXPECT_EQ(f.err, "");
    }
    // Nothing written: no settings, no desktop entry, no file-type keys.
    EXPECT_TRUE(IsEmptyDir(config.path()));
    EXPECT_TRUE(IsEmptyDir(data.path()));
}

TEST_F(ProgramTest, HelpDescribesTheArgumentsAndExits)
{
    for (const char* flag : {"--help", "-h"}) {
        const Finished f = Run({flag});
        ASSERT_TRUE(f.exited) << f.err;
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        for (const char* part : {"usage: tervak [DIR | FILE]", "-simulate", "-unregister",
                                 "--version", "--help", "Folder...", "HEXDUMP.ERR",
                                 "Download.conf"})
            EXPECT_TRUE(Contains(f.out, part)) << part << "\n" << f.out;
    }
    EXPECT_TRUE(IsEmptyDir(config.path()));
}

TEST_F(ProgramTest, WithoutThoseOptionsTheWindowNeedsADisplay)
{
    // The premise of the two tests above: here the window library cannot start.
    const Finished f = Run({});
    // Either ending will do, a non-zero status or death by a signal, since Qt aborts when no
    // platform plugin loads.
    EXPECT_FALSE(f.exited && f.status == 0) << f.out << f.err;
    EXPECT_TRUE(Contains(f.err, "display") || Contains(f.err, "platform plugin")) << f.err;
}

// The validator can print warnings and still exit with 0, so callers also require empty output.
Finished Validate(const std::string& path)
{
    TempDir here;
    return clitest::run_program("/usr/bin/desktop-file-validate", {path}, here.path());
}

TEST(DesktopEntries, TheInstalledEntryIsValidAndOpensHexFiles)
{
    const std::string path = kSource + "/src/ui/tervak.desktop";
    const Finished f = Validate(path);
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_EQ(f.out + f.err, "");
    const std::string text = tvtest::read_file(path);
    // The newlines on both sides demand a whole line; a TryExec= line, for example, would not
    // match.
    EXPECT_TRUE(Contains(text, "\nExec=tervak %f\n")) << text;
    EXPECT_TRUE(Contains(text, "\nMimeType=text/x-ihex;\n")) << text;
}

TEST(DesktopEntries, ThePerUserEntryIsValid)
{
    TempDir dir;
    const QString icon = "/home/op/.local/share/icons/hicolor/32x32/apps/tervak.png";
    // The second path has spaces, which need quoting in Exec, and a percent sign, which must be
    // doubled because a single one starts a field code.
    for (const char* module : {"/usr/local/bin/tervak", "/opt/My Tools/100% sure/tervak"}) {
        const std::string path = dir / "tervak.desktop";
        ASSERT_TRUE(tvtest::write_file(path, DesktopEntryText(module, icon).toStdString()));
        const Finished f = Validate(path);
        ASSERT_TRUE(f.exited);
        EXPECT_EQ(f.status, 0) << module << "\n" << f.out << f.err;
        EXPECT_EQ(f.out + f.err, "") << module;
    }
}

TEST(MimeType, TheHexTypeIsTakenByTheDatabaseForBothCases)
{
    TempDir share;
    // QFile::copy creates no folders, and update-mime-database reads its XML from the packages
    // folder below the path it is given.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(share / "mime/packages")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kSource + "/src/ui/tervak-mime.xml"),
                            QString::fromStdString(share / "mime/packages/tervak.xml")));
    const Finished f =
        clitest::run_program("/usr/bin/update-mime-database", {share / "mime"}, share.path());
    ASSERT_TRUE(f.exited);
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(Contains(tvtest::read_file(share / "mime/globs2"), "text/x-ihex:*.hex"));

    // A fresh database that knows only this one and the system's.
    TempDir home;
    // Set before the first query, because Qt keeps loaded MIME data for the whole process. The
    // empty home keeps the user's own types out.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_DIRS", (share.path() + ":/usr/share").c_str(), 1);
    const QMimeDatabase db;
    for (const char* name : {"RAX.HEX", "zun.hex", "/media/usb/fw/VIK.Hex"}) {
        // MatchExtension goes by the name alone, so none of these files has to exist.
        const QMimeType type =
            db.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension);
        EXPECT_EQ(type.name(), "text/x-ihex") << name;
        EXPECT_TRUE(type.inherits("text/plain")) << name;
    }
    EXPECT_NE(db.mimeTypeForFile("RAX.BIN", QMimeDatabase::MatchExtension).name(), "text/x-ihex");
}

}  // namespace
