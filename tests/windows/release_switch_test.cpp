// The verdict under Wine, in the process, over the system's CNG/BCrypt, on
// the folders that make_fixtures.sh signs (with_release_fixtures.sh makes
// them in the working directory): a signed release is signed, and with the
// test build's failure switch of the P-256 check, the verifier that cannot
// run refuses it as "could not be checked".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release/folder.h"
#include "release/keyring.h"
#include "release/p256_test_switch.h"
#include "release/verdict.h"

namespace {

namespace fs = std::filesystem;

release::Result verdict_of(const std::string& name)
{
    release::Folder folder;
    std::string error;
    EXPECT_TRUE(release::read_folder(fs::path("cases") / name, &folder, &error)) << error;
    return release::check(release::folder_input(folder), release::load_keyring({fs::path("keys/trusted")}));
}

TEST(ReleaseBcrypt, AVerifierThatCannotRunSignsNothing)
{
    ASSERT_TRUE(fs::exists("cases/signed/RELEASE.SIG")) << "no fixtures in " << fs::current_path();
    for (const char* name : {"signed", "signed-nokey"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(verdict_of(name).signed_by, "Velmora Service");
        release::testing::p256_fail("the test switched the verifier off");
        const release::Result result = verdict_of(name);
        release::testing::p256_fail("");
        EXPECT_EQ(result.verdict, release::Verdict::Refused);
        EXPECT_TRUE(result.signed_by.empty()) << result.signed_by;
        ASSERT_FALSE(result.problems.empty());
        EXPECT_EQ(result.problems.front().cause, release::Cause::System);
        EXPECT_EQ(release::summary(result), "Refused: the signature could not be checked");
    }
}

}  // namespace
