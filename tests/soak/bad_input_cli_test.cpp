// Bad inputs through tervak-cli, run as a process against a simulated
// machine: every file error, a file larger than the capture area, a
// settings file with garbage, ports that are not terminals. Each gets a
// clear message and the right exit status, and no unit gets a byte it
// should not.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "bad_files.h"
#include "cli/cli_process.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace soak {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in BadFile's own
// namespace. Without it a failing case would be printed as the raw bytes of the struct instead of
// a name such as ChecksumWrong.
void PrintTo(const BadFile& bad, std::ostream* os)
{
    *os << bad.name;
}
}  // namespace soak

namespace {

using clitest::Finished;
using clitest::TempDir;

constexpr int EXIT_ERROR = 1;
constexpr int EXIT_PORT = 2;
// The same value as EX_USAGE in sysexits.h.
constexpr int EXIT_USAGE = 64;

// Gives each test a fresh machine, so its counters start from that test alone, and separate
// folders for the unit files and the settings.
class CliBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Options options;
        options.erase_seconds = 0.02;
        options.program_seconds = 0.02;
        machine_ = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine_->start(&error)) << error;
        // A folder that already exists is as good as a new one. errno is read only after mkdir has
        // failed, since the left side decides first.
        ASSERT_EQ(mkdir(config_.path().c_str(), 0700) == 0 || errno == EEXIST, true);
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion. machine_ is assigned
    // before the first of those, so the pointer is set here in either case.
    void TearDown() override { machine_->stop(); }

    // Points the program's settings at the test's own folder, so the settings of whoever runs the
    // tests can't change the outcome.
    std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + config_.path()}; }

    // Runs the download with work_ as the current folder, which is where the tests put their unit
    // files. Unit names and switches go in `more`, after the port.
    Finished download(const std::vector<std::string>& more)
    {
        std::vector<std::string> args{"download", "--port", machine_->device()};
        args.insert(args.end(), more.begin(), more.end());
        return clitest::run_cli(args, work_.path(), env(), 60);
    }

    std::string all(const Finished& f) const { return f.out + f.err; }

    TempDir work_;
    TempDir config_;
    std::unique_ptr<sim::Machine> machine_;
};

// Takes WithParamInterface rather than TestWithParam, because CliBadInput already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class CliBadFile : public CliBadInput, public ::testing::WithParamInterface<soak::BadFile> {};

// Checked before the port opens, the EEPROM erase asked for: refused with
// the reader's text and line, the diagnostic files written as a download
// that met the error wrote them, and not one frame sent.
TEST_P(CliBadFile, RefusesTheRunBeforeAnyFrameWithItsTextAndLine)
{
    const soak::BadFile& bad = GetParam();
    // SEV is sound on purpose: the fault in RAX must hold back the good unit as well.
    ASSERT_TRUE(tvtest::write_file(work_ / "SEV.HEX", tvtest::make_hex(soak::good_part())));
    ASSERT_TRUE(tvtest::write_file(work_ / "RAX.HEX", bad.content));
    for (const bool json : {false, true}) {
        // Cleared before each run, so the files checked below come from this run and not from the
        // plain one before it. A failed remove just means there was nothing to clear.
        std::remove((work_ / "HEXDUMP.ERR").c_str());
        std::remove((work_ / "HEXDUMP.TXT").c_str());
        const Finished f = json ? download({"--erase-eeprom", "--json"}) : download({"--erase-eeprom"});

        ASSERT_TRUE(f.exited);
        EXPECT_EQ(f.status, EXIT_ERROR) << all(f);
        if (json) {
            // The last argument turns exceptions off. Output that is not JSON then gives a
            // discarded value, and the next check can show it.
            const nlohmann::json report = nlohmann::json::parse(f.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << f.out;
            EXPECT_EQ(report["outcome"], "file error");
            EXPECT_EQ(report["cause"]["unit"], "RAX");
            EXPECT_EQ(report["cause"]["file"], "RAX.HEX");
            // Position 0 means the text starts with the file name. A text that merely contains it
            // fails, and so does one without it.
            EXPECT_EQ(report["cause"]["text"].get<std::string>().find("RAX.HEX line "), 0u) << report["cause"];
            EXPECT_GT(report["cause"]["line"].get<int>(), 0);
            EXPECT_EQ(report["units"][0]["result"], "refused");
            EXPECT_EQ(report["units"][1]["result"], "not started");
            EXPECT_EQ(report["eeprom"]["result"], "not started");
            EXPECT_TRUE(report["statistics"].is_null());
        } else {
            // After the folder's release verdict, the verdict leads with the
            // file, its line and the reader's text.
            EXPECT_EQ(f.out.find("No release (plain folder)\n\nRAX.HEX line "), 0u) << f.out;
            // The colon before and the line break after pin the whole message, so a text with
            // words added at either end does not pass.
            EXPECT_NE(f.out.find(std::string(": ") + bad.text + "\n"), std::string::npos) << f.out;
            EXPECT_NE(f.out.find("Nothing was sent to the machine"), std::string::npos) << f.out;
            // Advice about the cable and the frame statistics belong to a run that used the line,
            // so a refused file must show neither.
            EXPECT_EQ(f.out.find("Check the cable"), std::string::npos) << f.out;
            EXPECT_EQ(f.out.find("Poll frames transmitted"), std::string::npos) << f.out;
        }
        // Format errors such as a wrong checksum write both files. The two address errors,
        // DuplicateAddress and AboveRestartVector, write neither.
        EXPECT_EQ(clitest::file_exists(work_ / "HEXDUMP.ERR"), bad.dumps);
        EXPECT_EQ(clitest::file_exists(work_ / "HEXDUMP.TXT"), bad.dumps);
        if (bad.dumps) {
            EXPECT_EQ(tvtest::read_file(work_ / "HEXDUMP.ERR"), bad.text);
            const std::string dump = tvtest::read_file(work_ / "HEXDUMP.TXT");
            // The dump may be shorter than the file, so it is compared with as many characters of
            // the file as it holds.
            EXPECT_EQ(bad.content.compare(0, dump.size(), dump), 0) << "the dump is not the file's beginning";
            // Checked in both forms. With --json all of f.out has already parsed as one JSON
            // value, so there the hint must be inside the report.
            EXPECT_NE(f.out.find("HEXDUMP.ERR and HEXDUMP.TXT in "), std::string::npos) << f.out;
        }
    }
    // Not a frame: no poll, no erase, nothing of SEV either.
    EXPECT_EQ(machine_->counters().frames, 0u);
}

// The name of each BadFile becomes part of a test name, so names in that table must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CliBadFile, ::testing::ValuesIn(soak::bad_files()),
                         [](const ::testing::TestParamInfo<soak::BadFile>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CliBadInput, FileLargerThanTheCaptureDownloadsUnaffected)
{
    const tvtest::Image image = tvtest::firmware_image(3, 0x80000, 5000, 2);
    // 2000100 line breaks come before the first record, so every record lies beyond the capture
    // area.
    ASSERT_TRUE(tvtest::write_file(work_ / "SEV.HEX", soak::oversized_file(image)));
    const Finished f = download({"SEV"});
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0) << all(f);
    EXPECT_EQ(machine_->image(1).bytes, image);
    EXPECT_TRUE(machine_->image(1).ended);
    EXPECT_FALSE(clitest::file_exists(work_ / "HEXDUMP.TXT"));
}

TEST_F(CliBadInput, FileLargerThanTheCaptureDumpsOnlyWhatTheCaptureHolds)
{
    // The error comes after more characters than the capture area holds.
    std::string content = std::string(2000100, '\n') + soak::good_records() + "\t";
    // The closing tab stands where a record mark is expected, which makes it the error. It comes
    // after the padding and the good records.
    ASSERT_TRUE(tvtest::write_file(work_ / "SEV.HEX", content));
    const Finished f = download({"SEV"});
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, EXIT_ERROR) << all(f);
    const std::string dump = tvtest::read_file(work_ / "HEXDUMP.TXT");
    // The padding alone is 2000100 characters, so a full capture of 2000000 ends 100 line breaks
    // before the first record. The error text below must still be right although the faulty
    // character was not captured.
    EXPECT_EQ(dump.size(), 2000000u);
    EXPECT_EQ(content.compare(0, dump.size(), dump), 0);
    EXPECT_EQ(tvtest::read_file(work_ / "HEXDUMP.ERR"), "Error in Intel Hex-file. Missing record mark (:)");
}

TEST_F(CliBadInput, DirectoryNamedLikeAUnitFileIsSaidToBeOne)
{
    ASSERT_EQ(mkdir((work_ / "RAX.HEX").c_str(), 0700), 0);
    const Finished f = download({"RAX"});
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, EXIT_ERROR) << all(f);
    // No line number here, unlike the format errors: the complaint is about the entry itself and
    // not about its content.
    EXPECT_NE(f.out.find("RAX.HEX: is a directory\n"), std::string::npos) << all(f);
    EXPECT_FALSE(clitest::file_exists(work_ / "HEXDUMP.ERR"));
    EXPECT_FALSE(clitest::file_exists(work_ / "HEXDUMP.TXT"));
    EXPECT_EQ(machine_->counters().frames, 0u);
}

TEST_F(CliBadInput, UnreadableNamedFileIsAUsageErrorBeforeAnythingOpens)
{
    ASSERT_TRUE(tvtest::write_file(work_ / "TOL.HEX", tvtest::make_hex(soak::good_part())));
    ASSERT_EQ(chmod((work_ / "TOL.HEX").c_str(), 0), 0);
    Finished f;
    if (geteuid() == 0) {
        // Permissions do not bind root: run as nobody, in a directory it may use.
        ASSERT_EQ(chmod(work_.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(config_.path().c_str(), 0777), 0);
        // The shell changes folder and opens out.txt and err.txt while still root; only the
        // program runs with the lowered ids. --clear-groups matters because root's supplementary
        // groups would otherwise stay with it.
        const std::string cmd = "cd '" + work_.path() + "' && XDG_CONFIG_HOME='" + config_.path() +
                                "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                std::string(TERVAK_BINARY_DIR) + "/src/cli/tervak-cli' download --port '" +
                                machine_->device() + "' TOL >out.txt 2>err.txt";
        // system() gives a wait status, not an exit status, so it is taken apart here. The status
        // field means something only when `exited` is true, which is asserted first below.
        const int status = std::system(cmd.c_str());
        f.exited = WIFEXITED(status);
        f.status = WEXITSTATUS(status);
        f.out = tvtest::read_file(work_ / "out.txt");
        f.err = tvtest::read_file(work_ / "err.txt");
    } else {
        f = download({"TOL"});
    }
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, EXIT_USAGE) << all(f);
    EXPECT_NE(f.err.find("TOL.HEX"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("Permission denied"), std::string::npos) << f.err;
    EXPECT_EQ(machine_->counters().frames, 0u) << "the port was used";
}

TEST_F(CliBadInput, SettingsFileWithGarbageStillRuns)
{
    const tvtest::Image image = tvtest::firmware_image(9, 0x80000, 3000, 2);
    ASSERT_TRUE(tvtest::write_file(work_ / "VIK.HEX", tvtest::make_hex(image)));
    ASSERT_EQ(mkdir((config_ / "Velmora").c_str(), 0700), 0);
    // Garbage around one sound line: the port table entry for COM3.
    const std::string garbage = std::string("\xff\xfe\x00[General\nCOM=@Variant(\\0\\0)\n=\n[[[\n", 32) +
                                "\n[Ports]\nCOM3=" + machine_->device() + "\nCOM4\n\x01\x02=\\x\n";
    // The garbage holds a zero byte as its third character. Its length is therefore given
    // explicitly, as a string built from the bare literal would end after two bytes.
    ASSERT_TRUE(tvtest::write_file(config_ / "Velmora/Download.conf", garbage));
    // Calls run_cli directly because download() passes the device path itself. With COM3 the run
    // reaches the machine only if the port table entry was read from among the garbage.
    const Finished f = clitest::run_cli({"download", "--port", "COM3", "VIK"}, work_.path(), env(), 60);
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0) << all(f);
    EXPECT_EQ(machine_->image(3).bytes, image);
}

TEST_F(CliBadInput, PortsThatAreNotTerminalsArePortErrors)
{
    ASSERT_TRUE(tvtest::write_file(work_ / "plain-file", "not a port"));
    // A device that is no terminal, a regular file, a folder and a path that does not exist.
    for (const std::string& port : {std::string("/dev/null"), work_ / "plain-file", work_.path(),
                                    work_ / "no-such-port"}) {
        // The work folder holds no unit file here, so the EEPROM erase is the only job asked for.
        const Finished f = clitest::run_cli({"download", "--port", port, "--erase-eeprom"}, work_.path(), env(), 60);
        ASSERT_TRUE(f.exited) << port;
        EXPECT_EQ(f.status, EXIT_PORT) << port << "\n" << all(f);
        EXPECT_NE(f.err.find(port), std::string::npos) << f.err;
        EXPECT_NE(all(f).find("The selected COM port could not be used."), std::string::npos) << all(f);
    }
}

}  // namespace
