// The verdict on every folder of the case table, made with the real
// openssl: read as the release commands read a folder, checked against the
// key folder that trusts "Velmora Service" alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "release/folder.h"
#include "release/keyring.h"
#include "release/p256_test_switch.h"
#include "release/verdict.h"
#include "release_cases.h"
#include "release_fixtures.h"
#include "site_keys.h"

namespace {

using releasetest::fixtures;
using releasetest::RELEASE_CASES;

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

release::Keyring trusted()
{
    return release::load_keyring({fixtures().trusted_keys()});
}

release::Result verdict_of(const std::string& folder_name, bool policy, bool complete = false)
{
    release::Folder folder;
    std::string error;
    EXPECT_TRUE(release::read_folder(fixtures().folder(folder_name), &folder, &error)) << error;
    release::Input input = release::folder_input(folder);
    release::apply_policy({policy, ""}, &input);
    input.require_complete = input.require_complete || complete;
    return release::check(input, trusted());
}

TEST(ReleaseVerdict, EveryCaseOfTheTable)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    const release::Keyring keyring = trusted();
    ASSERT_EQ(keyring.keys.size(), 1u);
    EXPECT_TRUE(keyring.problems.empty());
    for (const auto& c : RELEASE_CASES) {
        SCOPED_TRACE(std::string(c.folder) + (c.policy ? " with the policy" : ""));
        const release::Result result = verdict_of(c.folder, c.policy);
        EXPECT_STREQ(release::verdict_name(result.verdict), c.verdict);
        if (std::string(c.verdict) == "refused") {
            ASSERT_FALSE(result.problems.empty());
            EXPECT_STREQ(release::cause_name(result.problems.front().cause), c.cause);
            EXPECT_EQ(result.problems.front().file, c.file);
            // The reason names the file it is about, and the folder line says it briefly.
            EXPECT_NE(result.problems.front().text.find(c.file), std::string::npos)
                << result.problems.front().text;
            EXPECT_EQ(release::summary(result), result.problems.front().brief);
        } else {
            EXPECT_TRUE(result.problems.empty()) << result.problems.front().text;
        }
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(result.signed_by, "Velmora Service");
            EXPECT_EQ(result.key, keyring.keys[0].fingerprint);
            EXPECT_EQ(result.version, "4.12");
            EXPECT_EQ(result.name, "Velmora M7 main firmware");
            const std::string folder = c.folder;
            EXPECT_EQ(result.machine_type, folder == "type-m9" ? "M9" : folder == "no-type" ? "" : "M7");
            EXPECT_EQ(release::summary(result), "Release 4.12, signed by Velmora Service");
        }
    }
}

TEST(ReleaseVerdict, WhatEachVerdictShows)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    const release::Result signed_release = verdict_of("signed", false);
    EXPECT_EQ(signed_release.matched, (std::vector<std::string>{"RAX.HEX", "SEV.HEX", "ZUN.HEX"}));
    EXPECT_EQ(signed_release.manifest_sha256.size(), 64u);
    EXPECT_EQ(release::summary(verdict_of("unsigned", false)), "Unsigned release 4.12");
    EXPECT_EQ(release::summary(verdict_of("plain", false)), "No release (plain folder)");

    // A missing unit: the download goes on without it; the release is not complete.
    const release::Result missing = verdict_of("missing", false);
    EXPECT_EQ(missing.missing, std::vector<std::string>{"ZUN.HEX"});
    const release::Result incomplete = verdict_of("missing", false, true);
    ASSERT_EQ(incomplete.verdict, release::Verdict::Refused);
    EXPECT_EQ(incomplete.problems.front().cause, release::Cause::UnitMissing);
    EXPECT_EQ(incomplete.problems.front().file, "ZUN.HEX");

    // The untrusted key is named by its fingerprint, and where to install a key is said.
    const release::Result untrusted = verdict_of("untrusted", false);
    ASSERT_FALSE(untrusted.problems.empty());
    EXPECT_NE(untrusted.problems.front().text.find(untrusted.key.substr(0, 16)), std::string::npos);
    EXPECT_NE(untrusted.problems.front().text.find(fixtures().trusted_keys()), std::string::npos);
    // Trusting that key makes the same folder a signed release of its name.
    release::Folder folder;
    std::string error;
    ASSERT_TRUE(release::read_folder(fixtures().folder("untrusted"), &folder, &error)) << error;
    const release::Result other = release::check(
        release::folder_input(folder), release::load_keyring({fixtures().root() + "/keys/other"}));
    EXPECT_EQ(other.verdict, release::Verdict::Signed);
    EXPECT_EQ(other.signed_by, "Somebody Else");
}

// The verdict checks the bytes it is given, never the files: a unit file
// replaced on disk after it was read does not change what was checked.
TEST(ReleaseVerdict, ChecksTheBytesItIsGivenNotTheFiles)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    release::Folder folder;
    std::string error;
    ASSERT_TRUE(release::read_folder(fixtures().folder("signed"), &folder, &error)) << error;
    release::Input input = release::folder_input(folder);
    // Read the altered file instead of RAX.HEX: refused, though RAX.HEX on disk is good.
    release::Folder altered;
    ASSERT_TRUE(release::read_folder(fixtures().folder("byte-changed"), &altered, &error)) << error;
    input.units[0].bytes = &altered.units[0].bytes;
    const release::Result result = release::check(input, trusted());
    ASSERT_EQ(result.verdict, release::Verdict::Refused);
    EXPECT_EQ(result.problems.front().file, "RAX.HEX");
    // A unit present but not read (not to be sent) is not checked, only named.
    input.units[0].bytes = nullptr;
    const release::Result unread = release::check(input, trusted());
    EXPECT_EQ(unread.verdict, release::Verdict::Signed);
    EXPECT_EQ(unread.matched, (std::vector<std::string>{"SEV.HEX", "ZUN.HEX"}));

    // The folder read for names alone, as a caller that has read the unit
    // files itself does: the extra unit is still seen, though never read.
    release::Folder names;
    ASSERT_TRUE(release::read_folder(fixtures().folder("extra"), &names, &error, false)) << error;
    ASSERT_EQ(names.units.size(), 4u);
    for (const release::FolderFile& unit : names.units)
        EXPECT_FALSE(unit.read) << unit.file;
    const release::Result extra = release::check(release::folder_input(names), trusted());
    ASSERT_EQ(extra.verdict, release::Verdict::Refused);
    EXPECT_EQ(extra.problems.front().file, "TOL.HEX");
    EXPECT_TRUE(extra.matched.empty());
}

// Every problem of a folder is listed, the first being the reason.
TEST(ReleaseVerdict, ListsEveryUnitProblem)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    release::Folder folder, other;
    std::string error;
    ASSERT_TRUE(release::read_folder(fixtures().folder("extra"), &folder, &error)) << error;
    ASSERT_TRUE(release::read_folder(fixtures().folder("swapped"), &other, &error)) << error;
    release::Input input = release::folder_input(folder);
    input.units.back().bytes = &other.units.back().bytes;  // ZUN.HEX of release 4.11
    const release::Result result = release::check(input, trusted());
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0].file, "TOL.HEX");
    EXPECT_EQ(result.problems[0].cause, release::Cause::UnitExtra);
    EXPECT_EQ(result.problems[1].file, "ZUN.HEX");
    EXPECT_EQ(result.problems[1].cause, release::Cause::UnitDiffers);
}

// A key file whose point is not on P-256 (openssl's key with one bit of Y
// changed): no key at all, named with the reason when the keys are loaded,
// and never the signer, whether the manifest names it or every trusted key
// is tried; the good keys beside it still count.
TEST(ReleaseKeys, APointOffTheCurveIsAKeyProblemAndNeverTheSigner)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    const std::string off_curve = fixtures().root() + "/keys/off-curve";
    const release::Keyring alone = release::load_keyring({off_curve});
    EXPECT_TRUE(alone.keys.empty()) << alone.keys.front().name;
    ASSERT_EQ(alone.problems.size(), 1u);
    EXPECT_EQ(alone.problems[0], off_curve + "/Off Curve.pem: the key's point is not on the curve P-256: "
                                              "the key file is damaged or forged");

    struct Case {
        const char* folder;
        std::vector<std::string> keys;
        const char* verdict;
        const char* cause;
    };
    const Case cases[] = {
        // The only key: nothing is trusted.
        {"signed-nokey", {off_curve}, "refused", "untrusted-key"},
        {"names-off-curve", {off_curve}, "refused", "untrusted-key"},
        // Beside the maker's key, first in the list: the maker's key signs,
        // and a manifest that names the bad key names no trusted key.
        {"signed-nokey", {off_curve, fixtures().trusted_keys()}, "signed", ""},
        {"signed", {off_curve, fixtures().trusted_keys()}, "signed", ""},
        {"names-off-curve", {off_curve, fixtures().trusted_keys()}, "refused", "untrusted-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " with " + std::to_string(c.keys.size()) + " key folders");
        release::Folder folder;
        std::string error;
        ASSERT_TRUE(release::read_folder(fixtures().folder(c.folder), &folder, &error)) << error;
        const release::Keyring keyring = release::load_keyring({c.keys.begin(), c.keys.end()});
        EXPECT_EQ(keyring.problems, alone.problems);
        const release::Result result = release::check(release::folder_input(folder), keyring);
        EXPECT_STREQ(release::verdict_name(result.verdict), c.verdict);
        EXPECT_NE(result.signed_by, "Off Curve");
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(result.signed_by, "Velmora Service");
        } else {
            ASSERT_FALSE(result.problems.empty());
            EXPECT_STREQ(release::cause_name(result.problems.front().cause), c.cause)
                << result.problems.front().text;
            EXPECT_TRUE(result.signed_by.empty()) << result.signed_by;
        }
    }
}

// The site's folders as the keyring loads them: what fails a check is one
// of the problems with its reason, and what passes is a key.
TEST(ReleaseKeys, TheSitesFoldersAreChecked)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    SKIP_UNLESS_ROOT();
    const std::string maker = fixtures().trusted_keys() + "/Velmora Service.pem";
    const std::string other = fixtures().root() + "/keys/other/Somebody Else.pem";
    struct Case {
        const char* what;
        void (*lay_out)(const releasetest::SiteKeys& site, const std::string& maker, const std::string& other);
        size_t keys;
        const char* problem;   // part of the one problem, or "" for none
        const char* conflict;  // part of the one conflict, or "" for none
    };
    const Case cases[] = {
        {"the maker's key, as installed", [](const auto& site, const auto& maker, const auto&) {
             site.install("/etc/tervak/keys", maker, "Velmora Service.pem");
         }, 1, "", ""},
        {"a folder above the key folder its group may write", [](const auto& site, const auto& maker, const auto&) {
             site.install("/etc/tervak/keys", maker, "Velmora Service.pem");
             chmod(site.folder("/etc/tervak").c_str(), 0775);
         }, 0, "keys: skipped: the folder above it, ", ""},
        {"the key folder a link to a folder", [](const auto& site, const auto& maker, const auto&) {
             site.install("/opt/keys", maker, "Velmora Service.pem");
             site.folder("/etc/tervak");
             std::filesystem::create_directory_symlink(site.root() + "/opt/keys", site.keys());
         }, 0, "keys: skipped: is a link or a file, not a folder", ""},
        {"a FIFO named like a key", [](const auto& site, const auto& maker, const auto&) {
             site.install("/etc/tervak/keys", maker, "Velmora Service.pem");
             mkfifo((site.keys() + "/Stuck.pem").c_str(), 0644);
         }, 1, "Stuck.pem: is not a regular file", ""},
        {"two keys whose names differ in case", [](const auto& site, const auto& maker, const auto& other) {
             site.install("/etc/tervak/keys", maker, "Velmora Service.pem");
             site.install("/usr/share/tervak/keys", other, "velmora service.pem");
         }, 2, "", "two trusted keys are named \"velmora service\": "},
        {"a revoked list with a line that is no fingerprint", [](const auto& site, const auto& maker, const auto&) {
             site.install("/etc/tervak/keys", maker, "Velmora Service.pem");
             std::ofstream(site.folder("/etc/tervak/revoked") + "/old.txt") << "# none yet\nnot-a-fingerprint\n";
         }, 1, "old.txt: line 2 is not a SHA-256 fingerprint", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const releasetest::SiteKeys site;
        c.lay_out(site, maker, other);
        site.use();
        const release::Keyring keyring = release::trusted_keyring(true);
        releasetest::SiteKeys::leave();
        EXPECT_EQ(keyring.keys.size(), c.keys);
        if (*c.problem) {
            ASSERT_EQ(keyring.problems.size(), 1u);
            EXPECT_NE(keyring.problems[0].find(c.problem), std::string::npos) << keyring.problems[0];
        } else {
            EXPECT_TRUE(keyring.problems.empty()) << keyring.problems[0];
        }
        if (*c.conflict) {
            ASSERT_EQ(keyring.conflicts.size(), 1u);
            EXPECT_NE(keyring.conflicts[0].find(c.conflict), std::string::npos) << keyring.conflicts[0];
        } else {
            EXPECT_TRUE(keyring.conflicts.empty()) << keyring.conflicts[0];
        }
    }
}

// A verifier that cannot run (the system's P-256 check failing, as BCrypt
// can on Windows), made so by the test build's failure switch: every
// release that needs a signature checked is refused as "could not be
// checked", with or without the policy, and none is signed.
TEST(ReleaseVerdict, AVerifierThatCannotRunSignsNothing)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    struct Switch {
        Switch() { release::testing::p256_fail("the test switched the verifier off"); }
        ~Switch() { release::testing::p256_fail(""); }
    };
    for (const char* name : {"signed", "signed-nokey", "lower-case", "crlf"}) {
        for (const bool policy : {false, true}) {
            SCOPED_TRACE(std::string(name) + (policy ? " with the policy" : ""));
            ASSERT_EQ(verdict_of(name, policy).verdict, release::Verdict::Signed);
            const Switch off;
            const release::Result result = verdict_of(name, policy);
            EXPECT_EQ(result.verdict, release::Verdict::Refused);
            EXPECT_TRUE(result.signed_by.empty()) << result.signed_by;
            ASSERT_FALSE(result.problems.empty());
            const release::Problem& problem = result.problems.front();
            EXPECT_EQ(problem.cause, release::Cause::System);
            EXPECT_EQ(problem.file, "RELEASE.SIG");
            EXPECT_EQ(release::summary(result), "Refused: the signature could not be checked");
            EXPECT_EQ(problem.text, "The signature RELEASE.SIG could not be checked: Velmora Service: "
                                    "the test switched the verifier off.");
        }
    }
    // Switched off again, the same folder is signed: the switch was the cause.
    EXPECT_EQ(verdict_of("signed", true).signed_by, "Velmora Service");
}

}  // namespace

namespace {

// The site's machine type against the manifest's, with the policy and
// without: another type is refused naming both; no type only under the
// policy; no site type takes any.
TEST(ReleaseVerdict, TheSitesMachineType)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    struct Case {
        const char* folder;
        bool policy;
        const char* site_type;
        const char* verdict;
        std::vector<std::string> named;  // what the reason must name
    };
    const Case cases[] = {
        {"signed", true, "M7", "signed", {}},
        {"type-m9", false, "M7", "refused", {"machine type M9", "of type M7"}},
        {"type-m9", true, "M7", "refused", {"machine type M9", "of type M7"}},
        {"no-type", false, "M7", "signed", {}},
        {"no-type", true, "M7", "refused", {"names no machine type", "of type M7", "machine-type M7"}},
        {"type-m9", true, "", "signed", {}},
        // Compared exactly: the site's "m7" is not the release's "M7".
        {"signed", false, "m7", "refused", {"machine type M7", "of type m7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " at a site of type '" + c.site_type + "'" +
                     (c.policy ? " with the policy" : ""));
        release::Folder folder;
        std::string error;
        ASSERT_TRUE(release::read_folder(fixtures().folder(c.folder), &folder, &error)) << error;
        release::Input input = release::folder_input(folder);
        release::apply_policy({c.policy, c.site_type}, &input);
        const release::Result result = release::check(input, trusted());
        EXPECT_STREQ(release::verdict_name(result.verdict), c.verdict);
        if (result.verdict != release::Verdict::Refused)
            continue;
        ASSERT_FALSE(result.problems.empty());
        EXPECT_EQ(result.problems.front().cause, release::Cause::MachineType);
        EXPECT_STREQ(release::cause_name(result.problems.front().cause), "machine-type");
        for (const std::string& name : c.named)
            EXPECT_NE(result.problems.front().text.find(name), std::string::npos) << result.problems.front().text;
    }
}

// Under the policy a release goes whole: one reason names every missing
// unit file; without it the present ones match and the missing are listed.
TEST(ReleaseVerdict, APartialReleaseIsRefusedNamingEveryMissingFile)
{
    ASSERT_TRUE(fixtures().made()) << slurp(fixtures().log());
    const release::Result partial = verdict_of("five-partial", true);
    ASSERT_EQ(partial.verdict, release::Verdict::Refused);
    ASSERT_EQ(partial.problems.size(), 1u);
    EXPECT_EQ(partial.problems[0].cause, release::Cause::UnitMissing);
    EXPECT_EQ(partial.problems[0].brief, "Refused: TOL.HEX and VIK.HEX are missing");
    EXPECT_NE(partial.problems[0].text.find("Release 4.12 is incomplete: TOL.HEX and VIK.HEX are not in the folder"),
              std::string::npos)
        << partial.problems[0].text;
    EXPECT_EQ(partial.missing, (std::vector<std::string>{"TOL.HEX", "VIK.HEX"}));

    const release::Result without = verdict_of("five-partial", false);
    EXPECT_EQ(without.verdict, release::Verdict::Signed);
    EXPECT_EQ(without.missing, (std::vector<std::string>{"TOL.HEX", "VIK.HEX"}));
    EXPECT_EQ(without.matched, (std::vector<std::string>{"RAX.HEX", "SEV.HEX", "ZUN.HEX"}));
}

}  // namespace
