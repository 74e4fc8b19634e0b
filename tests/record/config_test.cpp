// The shared record's settings: where they are read from and which wins,
// the connection string made from them with the credentials file, and that
// no password is ever taken from a place others can read or shown.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "record/shared_config.h"
#include "settings/site.h"

namespace {

namespace fs = std::filesystem;

// Runs Site_load and shared_connection_string on real files in a fresh temporary directory. The
// fixture points XDG_CONFIG_HOME at a user folder and XDG_CONFIG_DIRS at two site folders; tests
// put settings or credentials there with write, then check the values, warnings or error text that
// come back. The environment belongs to the whole process and TearDown leaves it set, so SetUp
// sets both variables again for each test.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a string literal.
        char name[] = "/tmp/tervak-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // An output stream creates a file but not its folders, so these must exist before a test
        // calls write.
        fs::create_directories(dir_ + "/user/Velmora");
        fs::create_directories(dir_ + "/site-a/Velmora");
        fs::create_directories(dir_ + "/site-b/Velmora");
        setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_ + "/site-a:" + dir_ + "/site-b").c_str(), 1);
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The name is relative to the test's directory. The default mode lets only the owner read the
    // file, which a credentials file needs to be accepted.
    void write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written before the mode changes. The chmod then sets the exact mode, whatever the umask
        // took away at creation.
        std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
        chmod((dir_ + "/" + name).c_str(), mode);
    }
    std::string dir_;
};

TEST_F(ConfigTest, TheUsersValuesWinExceptThatTheSiteRequiresTheSerialNumber)
{
    write("site-b/Velmora/Download.conf",
          "[General]\nMachineRequired=1\n[Record]\nConnection=plant-b\nTimeout=9\nCredentials=/site-b.cred\n");
    write("site-a/Velmora/Download.conf", "[Record]\nConnection=plant-a\n");
    // The site files are merged value by value: site-a sets only the connection, so the timeout,
    // the credentials and MachineRequired still come from site-b.
    SiteSettings site = Site_load();
    EXPECT_TRUE(site.machine_required);
    EXPECT_EQ(site.record.connection, "plant-a") << "the first of XDG_CONFIG_DIRS wins";
    EXPECT_EQ(site.record.credentials, "/site-b.cred");
    EXPECT_EQ(site.record.timeout, 9);
    EXPECT_TRUE(site.warnings.empty());

    // As QSettings writes them: a connection string quoted, the policy off.
    write("user/Velmora/Download.conf",
          "[General]\nCOM=2\nMachineRequired=0\n[Ports]\nCOM1=/dev/ttyUSB0\n[Record]\n"
          "Connection=\"Driver={PostgreSQL Unicode};Servername=db1;Database=plant\"\nTimeout=2\n");
    // The files are read again at each call, so this one sees the user's file written just above.
    // The user's connection and timeout now replace the site's.
    site = Site_load();
    EXPECT_TRUE(site.machine_required) << "a user cannot lift the site's rule";
    EXPECT_EQ(site.record.connection, "Driver={PostgreSQL Unicode};Servername=db1;Database=plant");
    EXPECT_EQ(site.record.timeout, 2);
    EXPECT_TRUE(site.warnings.empty());
}

TEST_F(ConfigTest, ValuesThatCannotBeReadAreNamedAndNotUsed)
{
    write("user/Velmora/Download.conf",
          "[General]\nMachineRequired=yes\n[Record]\nConnection=Driver={PostgreSQL Unicode};Servername=db1\n"
          "Timeout=0\n");
    const SiteSettings site = Site_load();
    EXPECT_FALSE(site.machine_required);
    EXPECT_EQ(site.record.connection, "") << "cut at the ';' it would be another connection";
    EXPECT_EQ(site.record.timeout, record::SHARED_TIMEOUT_DEFAULT);
    // This must be an ASSERT, since the lines below index the warnings. They come in the order
    // MachineRequired, Connection, Timeout.
    ASSERT_EQ(site.warnings.size(), 3u);
    EXPECT_NE(site.warnings[0].find("MachineRequired"), std::string::npos) << site.warnings[0];
    EXPECT_NE(site.warnings[1].find("double quotes"), std::string::npos) << site.warnings[1];
    EXPECT_NE(site.warnings[2].find("Record/Timeout"), std::string::npos) << site.warnings[2];
}

// The release policy and the machine type come from the site's scope: the
// system's own file counts whatever XDG_CONFIG_DIRS says, a user's
// RequireRelease=0 leaves the site's 1 on, and a user's MachineType is not
// read; a user may still turn the policy on for themselves.
TEST_F(ConfigTest, TheSitesReleasePolicyHoldsAgainstTheUsersFileAndEnvironment)
{
    const std::string site_root = dir_ + "/site-root";
    fs::create_directories(site_root + "/etc/xdg/Velmora");
    // Makes the etc/xdg tree under the test's directory stand for the system's own, so the test
    // need not touch the real one.
    setenv("TERVAK_TEST_SITE_ROOT", site_root.c_str(), 1);
    struct Case {
        const char* site;   // the system's file, "" for none
        const char* dirs;   // a computer's file in XDG_CONFIG_DIRS, "" for none
        const char* user;   // the user's file
        bool require_release;
        const char* machine_type;
    };
    // Taken in order, the rows show: the site's 1 and M7 hold against the user's 0 and M9; "true"
    // counts as 1, and a 0 from XDG_CONFIG_DIRS does not lift it; M5 from XDG_CONFIG_DIRS counts
    // when the system has no file; the system's M7 wins over that M5; a user alone can turn the
    // policy on; a user's M9 alone leaves the type empty.
    const Case cases[] = {
        {"[General]\nRequireRelease=1\nMachineType=M7\n", "", "[General]\nRequireRelease=0\nMachineType=M9\n", true, "M7"},
        {"[General]\nRequireRelease=true\n", "[General]\nRequireRelease=0\n", "", true, ""},
        {"", "[General]\nMachineType=M5\n", "[General]\nMachineType=M9\n", false, "M5"},
        {"[General]\nMachineType=M7\n", "[General]\nMachineType=M5\n", "", false, "M7"},
        {"", "", "[General]\nRequireRelease=1\n", true, ""},
        {"", "", "[General]\nMachineType=M9\nRequireRelease=0\n", false, ""},
    };
    for (const Case& c : cases) {
        // Adds the row's three texts to any failure below, which would otherwise not tell which
        // row failed.
        SCOPED_TRACE(std::string("site: ") + c.site + " dirs: " + c.dirs + " user: " + c.user);
        // A file left from the row before would count in this one. Removing a file that does not
        // exist is no error.
        fs::remove(site_root + "/etc/xdg/Velmora/Download.conf");
        fs::remove(dir_ + "/site-b/Velmora/Download.conf");
        fs::remove(dir_ + "/user/Velmora/Download.conf");
        // An empty text here means no file at all, whereas the user's file is written even when
        // empty.
        if (*c.site)
            write("site-root/etc/xdg/Velmora/Download.conf", c.site, 0644);
        if (*c.dirs)
            write("site-b/Velmora/Download.conf", c.dirs, 0644);
        write("user/Velmora/Download.conf", c.user);
        // XDG_CONFIG_DIRS pointing elsewhere leaves the system's file read.
        setenv("XDG_CONFIG_DIRS", (dir_ + "/site-b").c_str(), 1);
        const SiteSettings site = Site_load();
        EXPECT_EQ(site.require_release, c.require_release);
        EXPECT_EQ(site.machine_type, c.machine_type);
        // The message is evaluated only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(site.warnings.empty()) << site.warnings.front();
    }
    // SetUp does not reset this variable, so left set it would carry over into later tests in the
    // same process.
    unsetenv("TERVAK_TEST_SITE_ROOT");
}

TEST_F(ConfigTest, NoneSetUpMeansNoSharedRecord)
{
    EXPECT_FALSE(Site_load().record.configured());
    EXPECT_FALSE(Site_load().machine_required);
}

TEST_F(ConfigTest, ConnectionStringFromADsnNameOrAStringWithTheCredentialsAdded)
{
    record::SharedConfig config;
    std::string connection, error;
    std::vector<std::string> secrets;
    // A setting without '=' is taken as a DSN name, and the spaces around it are dropped.
    config.connection = " plant ";
    ASSERT_TRUE(record::shared_connection_string(config, &connection, &secrets, &error)) << error;
    EXPECT_EQ(connection, "DSN=plant");
    EXPECT_TRUE(secrets.empty());

    // One file covers a comment, a blank line, a CRLF line end, a password with ';' and braces,
    // and spaces around both name and value.
    write("cred", "# for the line PCs\n\nUID=tervak\r\nPWD=se;cr{e}t\n  Sslmode = require \n");
    config.connection = "Driver={PostgreSQL Unicode};Servername=db1;Database=plant";
    config.credentials = dir_ + "/cred";
    ASSERT_TRUE(record::shared_connection_string(config, &connection, &secrets, &error)) << error;
    // The password holds ';' and braces, so it is put in braces with its own closing brace
    // doubled: se;cr{e}t becomes {se;cr{e}}t}. The plain values stay unquoted.
    EXPECT_EQ(connection,
              "Driver={PostgreSQL Unicode};Servername=db1;Database=plant;UID=tervak;PWD={se;cr{e}}t};Sslmode=require");
    // The secret is kept as the file has it, not in its quoted form, so that without_secrets finds
    // it in messages that show it plainly.
    EXPECT_EQ(secrets, std::vector<std::string>{"se;cr{e}t"});
    EXPECT_EQ(record::without_secrets("failed for se;cr{e}t and se;cr{e}t", secrets), "failed for *** and ***");
}

TEST_F(ConfigTest, APasswordWhereOthersCanReadItIsRefusedAndNeverShown)
{
    record::SharedConfig config;
    std::string connection, error;
    std::vector<std::string> secrets;
    // In the setting itself, under any of its names.
    for (const char* setting : {"DSN=plant;PWD=hunter2", "Driver={X};uid=a;Password={hunter2;x}",
                                "DSN=plant; pwd =hunter2"}) {
        config.connection = setting;
        EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error)) << setting;
        // The error must say what is wrong without repeating the setting, since the setting
        // contains the password.
        EXPECT_NE(error.find("holds a password"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // In a credentials file that its group or others may read.
    config.connection = "DSN=plant";
    config.credentials = dir_ + "/cred";
    // The modes let the group, the others and then both read the file. A failure prints the mode
    // in decimal, 0640 as 416.
    for (mode_t mode : {0640, 0604, 0644}) {
        write("cred", "UID=tervak\nPWD=hunter2\n", mode);
        EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error)) << mode;
        EXPECT_NE(error.find("others can read it"), std::string::npos) << error;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // A line that is no NAME=value, which may be a password on its own.
    write("cred", "UID=tervak\nhunter2\n");
    // The file has the default mode 0600 again, so it is the second line that causes the refusal.
    // The error may give that line's number but not its text.
    EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    // Missing, or a directory.
    config.credentials = dir_ + "/none";
    EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error));
    config.credentials = dir_;
    EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(ConfigTest, ACredentialsFileOfAnotherUserIsRefused)
{
    // Root could read the file whoever owns it, so the refusal below comes from the owner check
    // and not from a failed open.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The mode stays 0600, which leaves the owner as the only thing wrong with this file.
    write("cred", "UID=tervak\nPWD=hunter2\n");
    ASSERT_EQ(chown((dir_ + "/cred").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    record::SharedConfig config;
    config.connection = "DSN=plant";
    config.credentials = dir_ + "/cred";
    std::string connection, error;
    std::vector<std::string> secrets;
    EXPECT_FALSE(record::shared_connection_string(config, &connection, &secrets, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

}  // namespace
