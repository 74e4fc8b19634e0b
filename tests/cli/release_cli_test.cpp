// tervak-cli release make and release verify, run as a process on the
// folders of the case table (signed by openssl when the tests run), and a
// release made, signed and verified the way its maker would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "release_cases.h"
#include "release_fixtures.h"
#include "schema_support.h"
#include "site_keys.h"
#include "support/hexgen.h"

namespace {

namespace fs = std::filesystem;
using clitest::Finished;
using clitest::run_cli;
using json = nlohmann::json;
using releasetest::fixtures;
using releasetest::SiteKeys;

// A program's environment with `site` as the site's root, and a home of its
// own without keys.
std::vector<std::string> site_env(const SiteKeys& site)
{
    return {site.env(), "HOME=" + site.root() + "/home", "XDG_CONFIG_HOME=" + site.root() + "/home/.config"};
}

// The site that trusts the maker's key, installed in /etc/tervak/keys.
std::vector<std::string> keys_env()
{
    return site_env(releasetest::maker_site());
}

TEST(ReleaseVerify, EveryCaseOfTheTable)
{
    ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
    SKIP_UNLESS_ROOT();
    std::string reports;  // one per line, validated against the schema at the end
    for (const auto& c : releasetest::RELEASE_CASES) {
        if (c.policy)
            continue;  // verify asks for a signed, complete release whatever the policy
        SCOPED_TRACE(c.folder);
        const Finished run = run_cli({"release", "verify", fixtures().folder(c.folder), "--json"}, ".",
                                     keys_env());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.verify_status) << run.out << run.err;
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        reports += report.dump() + "\n";
        EXPECT_EQ(report["good"], c.verify_status == 0);
        const json& release = report["release"];
        if (std::string(c.verdict) == "signed" && c.verify_status != 0) {
            // Complete is asked for: the missing units are the reason.
            EXPECT_EQ(release["verdict"], "refused");
            EXPECT_EQ(release["cause"], "unit-missing");
            ASSERT_FALSE(release["missing"].empty());
            EXPECT_EQ(report["problems"][0]["file"], release["missing"][0]);
            if (std::string(c.folder) == "missing") {
                EXPECT_EQ(release["missing"], json::array({"ZUN.HEX"}));
            }
            continue;
        }
        EXPECT_EQ(release["verdict"], c.verdict);
        if (std::string(c.verdict) == "refused") {
            EXPECT_EQ(release["cause"], c.cause);
            EXPECT_EQ(report["problems"][0]["file"], c.file);
            EXPECT_EQ(release["reason"], report["problems"][0]["reason"]);
        } else {
            EXPECT_TRUE(release["cause"].is_null());
            EXPECT_TRUE(release["reason"].is_null());
        }
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(release["signed_by"], "Velmora Service");
            EXPECT_EQ(release["version"], "4.12");
            const std::string folder = c.folder;
            if (folder == "no-type") {
                EXPECT_TRUE(release["machine_type"].is_null());
            } else {
                EXPECT_EQ(release["machine_type"], folder == "type-m9" ? "M9" : "M7");
            }
            EXPECT_EQ(release["manifest_sha256"].get<std::string>().size(), 64u);
        }
        if (std::string(c.verdict) == "none") {
            EXPECT_TRUE(release["name"].is_null());
            EXPECT_TRUE(release["manifest_sha256"].is_null());
        }
    }
    clitest::TempDir dir;
    EXPECT_EQ(clitest::schema_errors(dir, "release_verify", reports, true), "");
}

// Every JSON object that the release commands print is one the schema
// describes: a folder that cannot be read, a usage error of either
// command; release make prints none, --json being no option of it.
TEST(ReleaseVerify, EveryObjectIsInTheSchema)
{
    ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
    SKIP_UNLESS_ROOT();
    clitest::TempDir dir;
    Finished run = run_cli({"release", "verify", dir / "no such folder", "--json"}, ".",
                           keys_env());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_FALSE(json::parse(run.out, nullptr, false)["error"].get<std::string>().empty()) << run.out;
    EXPECT_EQ(clitest::schema_errors(dir, "release_verify", run.out), "");

    run = run_cli({"release", "verify", "--json"}, ".");
    EXPECT_EQ(run.status, 64) << run.out << run.err;
    EXPECT_EQ(json::parse(run.out, nullptr, false)["command"], "release") << run.out;
    EXPECT_EQ(clitest::schema_errors(dir, "usage", run.out), "");

    run = run_cli({"release", "make", dir.path(), "--name", "x", "--version", "1", "--json"}, ".");
    EXPECT_EQ(run.status, 64) << run.out << run.err;
    EXPECT_EQ(json::parse(run.out, nullptr, false)["command"], "release") << run.out;
    EXPECT_EQ(clitest::schema_errors(dir, "usage", run.out), "");
    EXPECT_FALSE(fs::exists(dir / "RELEASE.TXT"));
}

// A key file whose point is not on P-256 (openssl's key with one bit of Y
// changed) is skipped with a warning that says why, and never signs; the
// maker's key beside it still does.
TEST(ReleaseVerify, WarnsOfAKeyOffTheCurve)
{
    ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
    SKIP_UNLESS_ROOT();
    const std::string off_curve = fixtures().root() + "/keys/off-curve/Off Curve.pem";
    SiteKeys site, alone;
    site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem", "Velmora Service.pem");
    const std::string problem = site.install("/etc/tervak/keys", off_curve, "Off Curve.pem") +
                                ": the key's point is not on the curve P-256: the key file is damaged or forged";
    alone.install("/etc/tervak/keys", off_curve, "Off Curve.pem");
    const auto both = site_env(site);
    Finished run = run_cli({"release", "verify", fixtures().folder("signed-nokey")}, ".", both);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Release 4.12, signed by Velmora Service") << run.out;
    EXPECT_EQ(run.err, "tervak-cli: warning: key file " + problem + "\n");

    // The manifest names the bad key: no trusted key signed it.
    run = run_cli({"release", "verify", fixtures().folder("names-off-curve"), "--json"}, ".", both);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    json report = json::parse(run.out, nullptr, false);
    EXPECT_EQ(report["release"]["cause"], "untrusted-key") << run.out;
    EXPECT_TRUE(report["release"]["signed_by"].is_null()) << run.out;
    EXPECT_EQ(report["key_problems"], json::array({problem})) << run.out;
    clitest::TempDir dir;
    EXPECT_EQ(clitest::schema_errors(dir, "release_verify", run.out), "");

    // Alone, it trusts nothing.
    run = run_cli({"release", "verify", fixtures().folder("signed-nokey"), "--json"}, ".", site_env(alone));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    report = json::parse(run.out, nullptr, false);
    EXPECT_EQ(report["release"]["cause"], "untrusted-key") << run.out;
    EXPECT_TRUE(report["release"]["signed_by"].is_null()) << run.out;
}

TEST(ReleaseVerify, TellsTheOperatorInWords)
{
    ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
    SKIP_UNLESS_ROOT();
    const auto env = keys_env();
    Finished run = run_cli({"release", "verify", fixtures().folder("signed")}, ".", env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Release 4.12, signed by Velmora Service");
    EXPECT_NE(run.out.find("RAX.HEX: matches"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("name: Velmora M7 main firmware"), std::string::npos) << run.out;

    run = run_cli({"release", "verify", fixtures().folder("swapped")}, ".", env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Refused: ZUN.HEX differs from the release") << run.out;
    EXPECT_NE(run.out.find("ZUN.HEX is not release 4.12's: its SHA-256 differs"), std::string::npos) << run.out;

    run = run_cli({"release", "verify", fixtures().folder("unsigned")}, ".", env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Unsigned release 4.12") << run.out;
}

// While the site's policy is off, the user's own folder
// ($XDG_CONFIG_HOME/tervak/keys) counts after the site's, and what its keys
// sign is shown as theirs; a key file that cannot be used is a warning.
// With the policy on (the user's settings may turn it on) it counts no
// more, and TERVAK_KEY_DIRS is read by no program.
TEST(ReleaseVerify, TheUsersOwnKeysCountOnlyWhileThePolicyIsOff)
{
    ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
    SKIP_UNLESS_ROOT();
    SiteKeys site;  // the administrator installed no key
    const std::vector<std::string> env = site_env(site);
    const fs::path config = fs::path(site.root()) / "home" / ".config";
    const fs::path keys = config / "tervak" / "keys";
    fs::create_directories(keys);
    fs::copy_file(fs::path(fixtures().trusted_keys()) / "Velmora Service.pem", keys / "Velmora Service.pem");
    ASSERT_TRUE(tvtest::write_file((keys / "Broken.pem").string(), "-----BEGIN PUBLIC KEY-----\n"));

    Finished run = run_cli({"release", "verify", fixtures().folder("signed"), "--json"}, ".", env);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["release"]["signed_by"], "Velmora Service (your own key)");
    EXPECT_EQ(report["release"]["key"].get<std::string>().size(), 64u) << run.out;
    json folders = report["key_folders"];
    ASSERT_EQ(folders.size(), 3u) << folders.dump();
    EXPECT_EQ(folders[0], site.keys());
    EXPECT_EQ(folders[1], site.package_keys());
    EXPECT_EQ(folders[2], keys.string());
    ASSERT_EQ(report["key_problems"].size(), 1u);
    EXPECT_NE(report["key_problems"][0].get<std::string>().find("Broken.pem: no \"-----END PUBLIC KEY-----\" line"),
              std::string::npos) << report["key_problems"].dump();

    run = run_cli({"release", "verify", fixtures().folder("signed")}, ".", env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Release 4.12, signed by Velmora Service (your own key)");
    EXPECT_NE(run.err.find("warning: key file " + (keys / "Broken.pem").string()), std::string::npos) << run.err;

    // The policy on: only the site's folders, and the site trusts nothing.
    fs::create_directories(config / "Velmora");
    ASSERT_TRUE(tvtest::write_file((config / "Velmora" / "Download.conf").string(), "[General]\nRequireRelease=1\n"));
    run = run_cli({"release", "verify", fixtures().folder("signed"), "--json"}, ".", env);
    EXPECT_EQ(run.status, 1);
    report = json::parse(run.out, nullptr, false);
    EXPECT_EQ(report["release"]["cause"], "untrusted-key") << run.out;
    EXPECT_EQ(report["key_folders"], json::array({site.keys(), site.package_keys()})) << run.out;

    // The folder list of old, pointed at the maker's key, is not read.
    std::vector<std::string> with_list = env;
    with_list.push_back("TERVAK_KEY_DIRS=" + fixtures().trusted_keys());
    run = run_cli({"release", "verify", fixtures().folder("signed"), "--json"}, ".", with_list);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out, nullptr, false)["release"]["cause"], "untrusted-key") << run.out;
}

class ReleaseMake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
        SKIP_UNLESS_ROOT();
        for (const char* unit : {"RAX", "TOL"})
            ASSERT_TRUE(tvtest::write_file(dir_ / (std::string(unit) + ".HEX"),
                                           tvtest::make_hex(tvtest::firmware_image(unit[0], 0x80000, 5000, 2))));
    }
    Finished make(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"release", "make", dir_.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args, ".");
    }
    Finished sign(const std::string& key)
    {
        const std::string command = "openssl dgst -sha256 -sign '" + fixtures().root() + "/keys/" + key +
                                    "' -out '" + (dir_ / "RELEASE.SIG") + "' '" + (dir_ / "RELEASE.TXT") + "'";
        Finished done;
        done.exited = true;
        done.status = std::system(command.c_str());
        return done;
    }
    Finished verify()
    {
        return run_cli({"release", "verify", dir_.path(), "--json"}, ".", keys_env());
    }
    clitest::TempDir dir_;
};

TEST_F(ReleaseMake, MakeSignVerify)
{
    Finished run = make({"--name", "Line 3 retrofit", "--version", "4.12-rc1", "--machine-type", "M7",
                         "--key", fixtures().trusted_keys() + "/Velmora Service.pem"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("RELEASE.TXT written: release 4.12-rc1 \"Line 3 retrofit\", 2 unit files."),
              std::string::npos) << run.out;
    // The command to sign it, as the guides give it: with the private key,
    // a .key file (the .pem file is the public key).
    EXPECT_NE(run.out.find("Sign it with the release's private key (the .key file, not the public .pem):\n"
                           "  openssl dgst -sha256 -sign velmora-release.key -out " + (dir_ / "RELEASE.SIG") + " " +
                           (dir_ / "RELEASE.TXT")),
              std::string::npos) << run.out;
    const std::string manifest = tvtest::read_file(dir_ / "RELEASE.TXT");
    EXPECT_EQ(manifest.rfind("tervak-release 1\nname Line 3 retrofit\nversion 4.12-rc1\nmachine-type M7\nkey ", 0), 0u)
        << manifest;
    // The sizes and hashes are those sha256sum and stat give.
    clitest::TempDir check;
    const std::string sums = check / "sums";
    ASSERT_EQ(std::system(("cd '" + dir_.path() + "' && sha256sum RAX.HEX TOL.HEX > '" + sums + "'").c_str()), 0);
    std::istringstream lines(tvtest::read_file(sums));
    for (std::string hash, file; lines >> hash >> file;)
        EXPECT_NE(manifest.find("unit " + file + " " + std::to_string(fs::file_size(dir_ / file)) + " " + hash + "\n"),
                  std::string::npos) << manifest;

    EXPECT_EQ(verify().status, 1);  // not signed yet
    ASSERT_EQ(sign("maker.key").status, 0);
    run = verify();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(json::parse(run.out, nullptr, false)["release"]["signed_by"], "Velmora Service");

    // Made again (a file changed): the old signature goes with the old manifest.
    ASSERT_TRUE(tvtest::write_file(dir_ / "TOL.HEX", tvtest::make_hex(tvtest::firmware_image(9, 0x80000, 100, 1))));
    run = make({"--name", "Line 3 retrofit", "--version", "4.13"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("RELEASE.SIG removed: it signed the previous manifest."), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir_ / "RELEASE.SIG"));
    EXPECT_EQ(tvtest::read_file(dir_ / "RELEASE.TXT").find("\nkey "), std::string::npos);
    // Signed without the key's fingerprint: found by trying the trusted keys.
    ASSERT_EQ(sign("maker.key").status, 0);
    EXPECT_EQ(verify().status, 0);
}

TEST_F(ReleaseMake, RefusesWhatCannotBeARelease)
{
    // A HEX file that a download would refuse: no manifest is written.
    ASSERT_TRUE(tvtest::write_file(dir_ / "SEV.HEX", ":0200000280007C\n:10000000FF\n"));
    Finished run = make({"--name", "x", "--version", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("SEV.HEX line 2: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no release is made of it"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "RELEASE.TXT"));
    fs::remove(dir_ / "SEV.HEX");

    // Names that differ only in case: which one is meant is not guessed.
    ASSERT_TRUE(tvtest::write_file(dir_ / "rax.hex", ":00000001FF\n"));
    run = make({"--name", "x", "--version", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("differ only in case"), std::string::npos) << run.err;
    fs::remove(dir_ / "rax.hex");

    // A private key given as --key.
    run = make({"--name", "x", "--version", "1", "--key", fixtures().root() + "/keys/maker.key"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a private key"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "RELEASE.TXT"));

    // Usage: what the manifest could not hold is refused before anything is read.
    struct Usage {
        std::vector<std::string> args;
        const char* error;
    };
    const Usage usage[] = {
        {{"--version", "1"}, "release make needs --name"},
        {{"--name", "x"}, "release make needs --version"},
        {{"--name", "x", "--version", "4 12"}, "the version must be"},
        {{"--name", " x", "--version", "1"}, "the release's name must not begin"},
        {{"--name", "x", "--version", "1", "--machine-type", ""}, "the machine type must be"},
        {{"--name", "x", "--version", "1", "--key="}, "--key needs a value"},
    };
    for (const Usage& u : usage) {
        SCOPED_TRACE(u.error);
        run = make(u.args);
        EXPECT_EQ(run.status, 64);
        EXPECT_NE(run.err.find(u.error), std::string::npos) << run.err;
    }
    run = run_cli({"release", "verify", ""}, ".");
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("release verify needs a folder"), std::string::npos) << run.err;
    EXPECT_EQ(run_cli({"release", "make"}, ".").status, 64);
    EXPECT_EQ(run_cli({"release", "verify"}, ".").status, 64);
    EXPECT_EQ(run_cli({"release"}, ".").status, 64);
}

}  // namespace
