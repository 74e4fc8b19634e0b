// The site's release policy and machine type against the person at the
// station: the site's files are made by root in the test's site root, the
// user's settings and firmware folder by an unprivileged user (nobody), who
// then runs tervak-cli. Whatever the user writes or points
// XDG_CONFIG_DIRS at, a release the site does not allow is refused with
// nothing sent to the simulated machine.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "release_fixtures.h"
#include "schema_support.h"

namespace {

namespace fs = std::filesystem;
using clitest::Finished;
using json = nlohmann::json;
using releasetest::fixtures;

const char* const SETPRIV = "/usr/bin/setpriv";
const std::vector<std::string> AS_NOBODY = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};

class StationUserAgainstTheSite : public clitest::CliTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the site is root's, the station user another";
        if (!fs::exists(SETPRIV))
            GTEST_SKIP() << "no " << SETPRIV;
        ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        nobody_ = nobody->pw_uid;
        start_machine();
        // The station user may use the serial line: that is their job.
        ASSERT_EQ(chmod(device().c_str(), 0666), 0);
        // The test's folder (root's, 0700) opened for reading; the user's
        // home in it is nobody's, the site root's root's.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        fs::create_directories(dir_ / "site/etc/xdg/Velmora");
        fs::create_directories(dir_ / "site/etc/tervak/keys");
        fs::copy(fixtures().trusted_keys() + "/Velmora Service.pem", dir_ / "site/etc/tervak/keys");
        fs::create_directories(home());
        ASSERT_EQ(chown(home().c_str(), nobody_, static_cast<gid_t>(-1)), 0);
    }
    std::string home() const { return dir_ / "home"; }

    // Runs a command as the station user.
    Finished as_user(std::vector<std::string> command)
    {
        std::vector<std::string> args = AS_NOBODY;
        args.insert(args.end(), command.begin(), command.end());
        return clitest::run_program(SETPRIV, args, home(), user_env());
    }
    std::vector<std::string> user_env() const
    {
        return {"HOME=" + home(), "XDG_CONFIG_HOME=" + home() + "/.config",
                "XDG_STATE_HOME=" + home() + "/.local/state",
                // Pointed away from /etc/xdg: the site's file must still count.
                "XDG_CONFIG_DIRS=" + home() + "/elsewhere", "TERVAK_TEST_SITE_ROOT=" + (dir_ / "site")};
    }
    // The site's file, as the administrator (root) writes it.
    void site_settings(const std::string& text)
    {
        ASSERT_TRUE(tvtest::write_file(dir_ / "site/etc/xdg/Velmora/Download.conf", text));
        chmod((dir_ / "site/etc/xdg/Velmora/Download.conf").c_str(), 0644);
    }
    // The user's own settings file, and the one under their XDG_CONFIG_DIRS.
    void user_settings(const std::string& text)
    {
        for (const char* dir : {"/.config/Velmora", "/elsewhere/Velmora"}) {
            const Finished wrote = as_user({"/bin/sh", "-c", "mkdir -p \"$1\" && printf '%s' \"$2\" >\"$1/Download.conf\"",
                                            "sh", home() + dir, text});
            ASSERT_EQ(wrote.status, 0) << wrote.err;
        }
    }
    // The release folder copied into the user's firmware folder, then
    // changed by the user: `remove` deleted.
    std::string firmware(const std::string& folder, const std::vector<std::string>& remove, const std::string& tag)
    {
        const std::string stage = dir_ / ("stage-" + tag);
        fs::copy(fixtures().folder(folder), stage, fs::copy_options::recursive);
        const std::string target = home() + "/firmware-" + tag;
        Finished copied = as_user({"/bin/cp", "-r", stage, target});
        EXPECT_EQ(copied.status, 0) << copied.err;
        for (const std::string& file : remove) {
            Finished removed = as_user({"/bin/rm", target + "/" + file});
            EXPECT_EQ(removed.status, 0) << removed.err;
        }
        return target;
    }
    Finished download(const std::string& folder)
    {
        return as_user({clitest::cli_program(), "download", "--port", device(), "--erase-eeprom", "--json", "--dir",
                        folder});
    }
    uid_t nobody_ = 0;
};

TEST_F(StationUserAgainstTheSite, WhatTheSiteRefusesIsNotSent)
{
    struct Case {
        const char* name;
        const char* site;                 // the site's [General] lines
        const char* user;                 // the user's [General] lines
        const char* folder;               // a folder of make_fixtures.sh
        std::vector<std::string> remove;  // unit files the user deletes
        const char* cause;                // the release's cause; "" for a download that goes
        std::vector<std::string> named;   // what the reason must say
        size_t units;                     // units sent when it goes
    };
    const Case cases[] = {
        // The user's RequireRelease=0 and their XDG_CONFIG_DIRS leave the site's policy on.
        {"user_switches_the_policy_off", "RequireRelease=1\n", "RequireRelease=0\n", "plain", {}, "policy",
         {"This folder holds no release (no RELEASE.TXT)"}, 0},
        {"user_switches_the_policy_off_unsigned", "RequireRelease=1\n", "RequireRelease=0\n", "unsigned", {},
         "policy", {"Release 4.12 is not signed"}, 0},
        // Two units of a signed five-unit release deleted.
        {"partial_release_under_the_policy", "RequireRelease=1\n", "RequireRelease=0\n", "five",
         {"TOL.HEX", "VIK.HEX"}, "unit-missing", {"TOL.HEX and VIK.HEX are not in the folder"}, 0},
        {"partial_release_without_the_policy", "", "", "five", {"TOL.HEX", "VIK.HEX"}, "", {}, 3},
        // A release for another machine type, with the policy or without,
        // whatever type the user's file names.
        {"other_machine_type", "MachineType=M7\n", "MachineType=M9\n", "type-m9", {}, "machine-type",
         {"machine type M9", "of type M7"}, 0},
        {"other_machine_type_under_the_policy", "RequireRelease=1\nMachineType=M7\n", "MachineType=M9\n",
         "type-m9", {}, "machine-type", {"machine type M9", "of type M7"}, 0},
        {"no_machine_type_under_the_policy", "RequireRelease=1\nMachineType=M7\n", "RequireRelease=0\n", "no-type",
         {}, "machine-type", {"names no machine type"}, 0},
        // Files from other tools.
        {"utf16_manifest", "", "", "utf16", {}, "manifest", {"saved as UTF-16: save it as UTF-8"}, 0},
        {"bidi_name", "", "", "bidi-name", {}, "manifest", {"a bidirectional control character (U+202E)"}, 0},
        // What the site allows goes, whole.
        {"whole_release_of_the_sites_type", "RequireRelease=1\nMachineType=M7\n", "RequireRelease=0\n", "five", {},
         "", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site_settings(std::string("[General]\n") + c.site);
        user_settings(std::string("[General]\n") + c.user);
        const std::string folder = firmware(c.folder, c.remove, c.name);
        const uint64_t frames_before = machine().counters().frames;
        const Finished run = download(folder);
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        EXPECT_EQ(clitest::schema_errors(dir_, "download", run.out), "");
        if (*c.cause) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(report["outcome"], "file error");
            EXPECT_EQ(report["release"]["verdict"], "refused");
            EXPECT_EQ(report["release"]["cause"], c.cause);
            const json& why = report["release"]["reason"];
            const std::string reason = why.is_string() ? why.get<std::string>() : "(none)";
            for (const std::string& text : c.named)
                EXPECT_NE(reason.find(text), std::string::npos) << reason;
            EXPECT_EQ(report["eeprom"]["result"], "not started");
            EXPECT_EQ(machine().counters().frames, frames_before) << "a frame was sent";
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(report["outcome"], "success");
            EXPECT_EQ(report["units"].size(), c.units);
            EXPECT_EQ(report["release"]["verdict"], "signed");
            EXPECT_EQ(report["release"]["missing"].size(), c.remove.size());
            EXPECT_GT(machine().counters().frames, frames_before);
        }
    }
}

}  // namespace
