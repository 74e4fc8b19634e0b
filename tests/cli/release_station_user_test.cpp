// What the person at the station, who is not an administrator, can do to
// the keys that decide which releases go in, done as that person: key
// files, releases and signatures written by an unprivileged user (nobody)
// with their own openssl key, and the download run by that user against
// the simulated machine. The site's folders are the test's own, owned by
// root. In each case the release is refused and the machine receives
// nothing, or (the user's own key, policy off) goes in named as theirs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "release_fixtures.h"
#include "site_keys.h"

namespace {

namespace fs = std::filesystem;
using clitest::Finished;
using json = nlohmann::json;
using releasetest::fixtures;

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// The user's steps that make a release of a changed RAX.HEX signed with
// their own key: the key (saved where $KEYFILE says), one data record of
// RAX.HEX changed (its line given as $LINE), the manifest by tervak-cli
// release make, the signature by openssl.
const char* const FORGE = R"SH(set -e
cd "$HOME"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out mine.key 2>/dev/null
openssl pkey -in mine.key -pubout -out mine.pem
mkdir -p "$(dirname "$KEYFILE")"
# Written over where the user may write the file, replaced where they may
# write only its folder.
cat mine.pem 2>/dev/null > "$KEYFILE" || { rm -f "$KEYFILE" && cat mine.pem > "$KEYFILE"; }
sed -i "${LINENO_RAX}s/.*/${LINE}/" firmware/RAX.HEX
rm -f firmware/RELEASE.TXT firmware/RELEASE.SIG
"$CLI" release make firmware --name "Velmora M7 main firmware" --version 4.12 --machine-type M7 --key mine.pem >/dev/null
openssl dgst -sha256 -sign mine.key -out firmware/RELEASE.SIG firmware/RELEASE.TXT
)SH";

// The first data record of `hex` with one byte changed and its checksum
// made right again: the HEX check passes, the release's SHA-256 does not.
bool change_one_record(const std::string& hex, int* line_no, std::string* line)
{
    std::istringstream in(hex);
    for (int n = 1; std::getline(in, *line); ++n) {
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        if (line->size() < 13 || line->substr(7, 2) != "00")
            continue;
        unsigned sum = 0;
        (*line)[9] = (*line)[9] == 'F' ? '0' : 'F';
        for (size_t i = 1; i + 2 < line->size(); i += 2)
            sum += static_cast<unsigned>(std::stoul(line->substr(i, 2), nullptr, 16));
        char checksum[3];
        std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        line->replace(line->size() - 2, 2, checksum);
        *line_no = n;
        return true;
    }
    return false;
}

class StationUser : public clitest::CliTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().made()) << tvtest::read_file(fixtures().log());
        SKIP_UNLESS_ROOT();
        fresh_start();
    }
    // A new machine, the user's home as new, and the site without folders.
    void fresh_start()
    {
        start_machine();
        fs::remove_all(site_.root() + "/etc");
        fs::remove_all(site_.root() + "/usr");
        for (const auto& entry : fs::directory_iterator(home_.path()))
            fs::remove_all(entry.path());
        // The user may use the port, as a member of its group would.
        ASSERT_EQ(chmod(device().c_str(), 0666), 0);
        // The release as its maker shipped it, in a firmware folder the user may write.
        fs::copy(fixtures().folder("signed"), home_ / "firmware");
        for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
            ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOGROUP), 0);
        ASSERT_EQ(chown(home_.path().c_str(), NOBODY, NOGROUP), 0);
        ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
    }
    void trust_maker(const std::string& folder = "/etc/tervak/keys")
    {
        site_.install(folder, fixtures().trusted_keys() + "/Velmora Service.pem", "Velmora Service.pem");
    }
    // Runs `script` with bash as nobody in its home, with `env` added.
    Finished as_user(const std::string& script, const std::vector<std::string>& env = {})
    {
        const std::string file = home_ / "step.sh";
        EXPECT_TRUE(tvtest::write_file(file, script));
        std::string command = "cd '" + home_.path() + "' && env HOME='" + home_.path() + "' XDG_CONFIG_HOME='" +
                              (home_ / ".config") + "' XDG_STATE_HOME='" + (home_ / ".state") + "' " +
                              site_.env() + " CLI='" + clitest::cli_program() + "'";
        for (const std::string& more : env)
            command += " '" + more + "'";
        command += " setpriv --reuid=" + std::to_string(NOBODY) + " --regid=" + std::to_string(NOGROUP) +
                   " --clear-groups bash step.sh >'" + (out_ / "out") + "' 2>'" + (out_ / "err") + "'";
        const int status = std::system(command.c_str());
        Finished f;
        f.exited = WIFEXITED(status);
        f.status = WEXITSTATUS(status);
        f.out = tvtest::read_file(out_ / "out");
        f.err = tvtest::read_file(out_ / "err");
        return f;
    }
    // The attacker's release, its key file saved as `keyfile`.
    void forge(const std::string& keyfile)
    {
        int line_no = 0;
        std::string line;
        ASSERT_TRUE(change_one_record(tvtest::read_file(home_ / "firmware/RAX.HEX"), &line_no, &line));
        const Finished made = as_user(FORGE, {"KEYFILE=" + keyfile, "LINENO_RAX=" + std::to_string(line_no),
                                              "LINE=" + line});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    // The user's download of the firmware folder, the policy on or off.
    json download(bool policy, Finished* run)
    {
        *run = as_user("exec \"$CLI\" download --port '" + device() + "' --erase-eeprom --json --dir firmware" +
                       (policy ? " --require-release" : "") + "\n");
        const json report = json::parse(run->out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << run->out << run->err;
        return report;
    }
    // Refused for `cause`, and the machine received not a frame.
    void expect_refused(const Finished& run, const json& report, const std::string& cause)
    {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(report["release"]["verdict"], "refused") << run.out;
        EXPECT_EQ(report["release"]["cause"], cause) << run.out;
        EXPECT_EQ(machine().counters().frames, 0u) << "the port was used";
    }

    releasetest::SiteKeys site_;
    clitest::TempDir home_, out_;
};

// The user's own key saved under the maker's name: under the policy it is
// not looked at; without it, what it signs goes in as the user's own.
TEST_F(StationUser, OwnKeyOfTheMakersNameSignsNothingUnderThePolicy)
{
    trust_maker();
    forge(home_ / ".config/tervak/keys/Velmora Service.pem");
    Finished run;
    expect_refused(run, download(true, &run), "untrusted-key");

    const json report = download(false, &run);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(report["release"]["verdict"], "signed");
    EXPECT_EQ(report["release"]["signed_by"], "Velmora Service (your own key)");
    EXPECT_GT(machine().counters().data, 0u);
    const Finished history = as_user("exec \"$CLI\" history\n");
    EXPECT_NE(history.out.find("Velmora Service (your own key)"), std::string::npos) << history.out << history.err;
}

// A site key file or folder that the user could write is skipped with the
// reason, whatever the user put there; the release it would sign is refused.
TEST_F(StationUser, KeyFilesTheUserCouldWriteAreSkipped)
{
    struct Case {
        const char* what;
        std::string (*lay_out)(const releasetest::SiteKeys& site, const std::string& home);  // the key file the user writes
        const char* reason;
    };
    const Case cases[] = {
        {"a link to a file anyone may write",
         [](const releasetest::SiteKeys& site, const std::string& home) {
             const std::string target = home + "/shared/anyone.pem";
             fs::create_directories(home + "/shared");
             if (!tvtest::write_file(target, "") || chown(target.c_str(), NOBODY, NOGROUP) != 0 ||
                 chmod(target.c_str(), 0666) != 0)
                 ADD_FAILURE() << "cannot lay out " << target;
             fs::create_symlink(target, site.folder("/etc/tervak/keys") + "/Velmora Service.pem");
             return target;
         },
         "is a symbolic link, which a key folder does not follow"},
        {"a key file anyone may write",
         [](const releasetest::SiteKeys& site, const std::string&) {
             const std::string file = site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem",
                                                   "Velmora Service.pem");
             chmod(file.c_str(), 0666);
             return file;
         },
         "may be written by anyone (mode 0666)"},
        {"a key file owned by nobody",
         [](const releasetest::SiteKeys& site, const std::string&) {
             const std::string file = site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem",
                                                   "Velmora Service.pem");
             if (chown(file.c_str(), NOBODY, NOGROUP) != 0)
                 ADD_FAILURE() << "cannot give " << file << " to nobody";
             return file;
         },
         "is owned by user 65534, not by root"},
        {"a key folder its group may write",
         [](const releasetest::SiteKeys& site, const std::string&) {
             const std::string file = site.install("/etc/tervak/keys", fixtures().trusted_keys() + "/Velmora Service.pem",
                                                   "Velmora Service.pem");
             if (chown(site.keys().c_str(), 0, NOGROUP) != 0 || chmod(site.keys().c_str(), 0775) != 0)
                 ADD_FAILURE() << "cannot open " << site.keys() << " to its group";
             return file;
         },
         "skipped: may be written by its group (mode 0775)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_start();
        ASSERT_FALSE(HasFatalFailure());
        const std::string keyfile = c.lay_out(site_, home_.path());
        forge(keyfile);
        Finished run;
        const json report = download(true, &run);
        EXPECT_NE(run.err.find("warning: key file " + site_.keys()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        expect_refused(run, report, "untrusted-key");
    }
}

// Two of the site's keys of one name: which one signed could not be told.
TEST_F(StationUser, TwoSiteKeysOfOneNameAreRefusedNamingBoth)
{
    trust_maker();
    const std::string other = site_.install("/usr/share/tervak/keys",
                                            fixtures().root() + "/keys/other/Somebody Else.pem", "Velmora Service.pem");
    Finished run;
    const json report = download(true, &run);
    EXPECT_EQ(report["release"]["cause"], "key-conflict") << run.out;
    const std::string reason = report["release"]["reason"];
    EXPECT_NE(reason.find("two trusted keys are named \"Velmora Service\": " + site_.keys() +
                          "/Velmora Service.pem and " + other),
              std::string::npos)
        << reason;
    expect_refused(run, report, "key-conflict");
}

// A revoked key signs nothing, as a key file or as a listed fingerprint,
// with the policy on or off.
TEST_F(StationUser, ARevokedKeySignsNothing)
{
    trust_maker();
    const std::string maker = fixtures().trusted_keys() + "/Velmora Service.pem";
    // The fingerprint as an administrator would take it.
    const std::string listed = out_ / "fingerprint";
    ASSERT_EQ(std::system(("openssl pkey -pubin -in '" + maker + "' -outform DER | sha256sum | cut -c1-64 >'" +
                           listed + "'").c_str()),
              0);
    std::string fingerprint = tvtest::read_file(listed);
    fingerprint = fingerprint.substr(0, fingerprint.find('\n'));
    ASSERT_EQ(fingerprint.size(), 64u);
    for (const bool as_key : {true, false})
        for (const bool policy : {true, false}) {
            SCOPED_TRACE(std::string(as_key ? "the key file" : "its fingerprint") + (policy ? ", policy on" : ", policy off"));
            fs::remove_all(site_.revoked());
            if (as_key)
                site_.install("/etc/tervak/revoked", maker, "Velmora Service 2024.pem");
            else
                ASSERT_TRUE(tvtest::write_file(site_.folder("/etc/tervak/revoked") + "/lost-laptop.txt",
                                               "# the service laptop lost in March\n\n" + fingerprint + "  \n"));
            Finished run;
            const json report = download(policy, &run);
            EXPECT_NE(report["release"]["reason"].get<std::string>().find("is signed by a revoked key"), std::string::npos)
                << run.out;
            EXPECT_EQ(report["release"]["key"], fingerprint);
            expect_refused(run, report, "revoked-key");
        }
}

}  // namespace
