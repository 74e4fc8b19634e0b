// The release check in the run's check before the first frame, through the
// real channel to the simulated machine: a signed release is sent from the
// very bytes its check passed, even when a unit file is replaced on disk
// between the check and the download; a release that does not pass sends
// nothing at all. The release is signed by openssl when the test runs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "load_fixture.h"
#include "loader/preflight.h"
#include "release/preflight_check.h"
#include "release/p256_test_switch.h"

namespace loadtest {
namespace {

std::string shell_output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[256];
        while (size_t n = std::fread(block, 1, sizeof block, pipe))
            out.append(block, n);
        pclose(pipe);
    }
    return out;
}

class ReleaseRun : public LoadRun {
protected:
    // A key pair made for the test, and a release of RAX and SEV signed with
    // it: the manifest written with stat and sha256sum, as a build server does.
    void make_release()
    {
        const tvtest::Image rax = tvtest::firmware_image(51, 0x80000, 6000, 3);
        const tvtest::Image sev = tvtest::firmware_image(52, 0x90000, 3000, 2);
        write_hex(0, rax);
        write_hex(1, sev);
        rax_image = rax;
        const std::string script =
            "mkdir -p keys && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out maker.key 2>/dev/null && "
            "openssl pkey -in maker.key -pubout -out 'keys/Test Maker.pem' && "
            "{ echo 'tervak-release 1'; echo 'name Run test'; echo 'version 7.1'; "
            "for f in RAX.HEX SEV.HEX; do echo \"unit $f $(stat -c %s $f) $(sha256sum $f | cut -d' ' -f1)\"; done; "
            "} > RELEASE.TXT && "
            "openssl dgst -sha256 -sign maker.key -out RELEASE.SIG RELEASE.TXT && echo made";
        ASSERT_EQ(shell_output("(" + script + ") 2>&1"), "made\n");
    }

    Preflight preflight_of(std::vector<int> stations, release::ReleaseStep* step)
    {
        Preflight preflight;
        for (int station : stations) {
            PreflightUnit unit;
            unit.station = station;
            unit.name = sim::unit_name(station);
            unit.file = unit_file(station);
            preflight.units.push_back(unit);
        }
        step->keyring = release::load_keyring({"keys"});
        preflight.checks.push_back(release::preflight_check(step));
        return preflight;
    }

    tvtest::Image rax_image;
};

// A further check of the preflight that puts other bytes into a unit's
// file on disk after the preflight read it: the release check that follows
// must judge what was read, not the file.
struct Swap {
    std::string file;
    std::string text;
};
int swap_file(void* context, const Preflight&, PreflightRefusal*)
{
    const auto* swap = static_cast<const Swap*>(context);
    return tvtest::write_file(swap->file, swap->text) ? 1 : 0;
}

TEST_F(ReleaseRun, TheReleaseJudgesTheBytesReadAndTheyAreWhatIsSent)
{
    start();
    make_release();
    const std::string good = tvtest::read_file("RAX.HEX");
    const tvtest::Image other = tvtest::firmware_image(53, 0x80000, 6000, 3);
    const std::string replacement = tvtest::make_hex(other);

    // Replaced on disk after it was read: the release passes the bytes read.
    Swap to_other{"RAX.HEX", replacement};
    release::ReleaseStep step;
    Preflight preflight = preflight_of({0, 1}, &step);
    preflight.checks.insert(preflight.checks.begin(), {"swap", &swap_file, &to_other});
    ASSERT_EQ(Preflight_run(&preflight), 1) << Preflight_message(preflight);
    ASSERT_TRUE(step.ran);
    ASSERT_EQ(step.result.verdict, release::Verdict::Signed);
    EXPECT_EQ(step.result.signed_by, "Test Maker");
    EXPECT_EQ(step.result.matched, (std::vector<std::string>{"RAX.HEX", "SEV.HEX"}));
    EXPECT_EQ(tvtest::read_file("RAX.HEX"), replacement);

    // ...and the download sends those bytes, not the file now on disk.
    open_link();
    for (const PreflightUnit& unit : preflight.units)
        ASSERT_EQ(Load_image(unit.station, unit.path.c_str(), unit.bytes.data(),
                             static_cast<uint32_t>(unit.bytes.size())),
                  1);
    EXPECT_TRUE(machine->image(0).bytes == rax_image) << "the machine got what the release check passed";
    EXPECT_FALSE(machine->image(0).bytes == other);
    EXPECT_TRUE(machine->image(1).ended);
    Load_close();

    // The other way round: the file read is not the release's, and the good
    // one is back on disk before the release check: refused all the same.
    Swap to_good{"RAX.HEX", good};
    release::ReleaseStep refused_step;
    Preflight refused = preflight_of({0}, &refused_step);
    refused.checks.insert(refused.checks.begin(), {"swap", &swap_file, &to_good});
    EXPECT_EQ(Preflight_run(&refused), 0);
    EXPECT_EQ(refused.refusal.by, "release");
    EXPECT_EQ(refused_step.result.verdict, release::Verdict::Refused);
    EXPECT_EQ(tvtest::read_file("RAX.HEX"), good);
}

// A refusal by the release comes before the HEX check and before the port:
// the run never opens the link, so nothing can reach the machine.
TEST_F(ReleaseRun, ARefusedReleaseStopsTheRunBeforeAnythingElse)
{
    start();
    make_release();
    // SEV.HEX damaged after signing, into a file the HEX reader refuses too.
    write_text(1, ":10000000FF\n");
    release::ReleaseStep step;
    Preflight preflight = preflight_of({0, 1}, &step);
    ASSERT_EQ(Preflight_run(&preflight), 0);
    EXPECT_EQ(preflight.refusal.by, "release");
    EXPECT_EQ(preflight.refusal.unit, 1);
    EXPECT_EQ(preflight.refusal.path, "SEV.HEX");
    EXPECT_EQ(Preflight_message(preflight).rfind("SEV.HEX: is not release 7.1's: it has ", 0), 0u)
        << Preflight_message(preflight);
    EXPECT_FALSE(preflight.refusal.dumps) << "the HEX check did not run";
    EXPECT_EQ(step.result.verdict, release::Verdict::Refused);
    EXPECT_TRUE(line().empty()) << "nothing went to the line";
    EXPECT_EQ(machine->image(0).data_frames, 0u);
}

// A verifier that cannot run (the test build's failure switch of the
// P-256 check): the signed release is refused before anything else, as
// "could not be checked", and nothing goes to the line.
TEST_F(ReleaseRun, AVerifierThatCannotRunStopsTheRun)
{
    start();
    make_release();
    release::testing::p256_fail("the system's ECDSA P-256 failed (switched off by the test)");
    release::ReleaseStep step;
    step.require_signed = true;
    Preflight preflight = preflight_of({0, 1}, &step);
    const int passed = Preflight_run(&preflight);
    release::testing::p256_fail("");
    ASSERT_EQ(passed, 0);
    EXPECT_EQ(preflight.refusal.by, "release");
    EXPECT_EQ(Preflight_message(preflight),
              "The signature RELEASE.SIG could not be checked: Test Maker: the system's ECDSA P-256 failed "
              "(switched off by the test).");
    EXPECT_EQ(step.result.verdict, release::Verdict::Refused);
    EXPECT_TRUE(step.result.signed_by.empty());
    EXPECT_TRUE(line().empty()) << "nothing went to the line";
    EXPECT_EQ(machine->image(0).data_frames, 0u);
}

}  // namespace
}  // namespace loadtest
