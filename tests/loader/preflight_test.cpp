// The check before the first frame, without a port: each kind of file error
// refuses with the reader's own text and line and leaves the same
// diagnostic files a download that met it would have left; unit files are
// found whatever the case of their names, and two names that differ only in
// case are refused; a further check sees the bytes read and may refuse
// before the HEX check. Every test runs in a fresh working directory.
#include "loader/preflight.h"

#include "loader/intelhex.h"
#include "loader/load.h"
#include "soak/bad_files.h"
#include "support/hexgen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace soak {
void PrintTo(const BadFile& bad, std::ostream* os)
{
    *os << bad.name;
}
}  // namespace soak

namespace {

std::string read_or_none(const std::string& path)
{
    return fs::exists(path) ? tvtest::read_file(path) : std::string("<none>");
}

class PreflightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        std::random_device random;
        for (int tries = 0; tries < 100 && dir_.empty(); ++tries) {
            const fs::path candidate = fs::temp_directory_path() / ("tervak-pre-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                dir_ = candidate;
        }
        ASSERT_FALSE(dir_.empty());
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static PreflightUnit unit(int station, const char* name, std::string path = {})
    {
        PreflightUnit u;
        u.station = station;
        u.name = name;
        u.file = std::string(name) + ".HEX";
        u.path = std::move(path);
        return u;
    }

    // What a download streaming the file from disk left behind: the reader
    // run until an error, with the address window, as Load_unit runs it.
    static void stream_as_a_download_did(const std::string& name)
    {
        fs::remove("HEXDUMP.ERR");
        fs::remove("HEXDUMP.TXT");
        ASSERT_EQ(Hexfile_open(name.c_str()), 1);
        uint8_t data[1024];
        int32_t eof = 0;
        uint32_t prev_end = APPL_START_ADDR;
        const char* error = nullptr;
        while (!eof && error == nullptr) {
            uint32_t address = 0;
            uint16_t count = 0;
            int32_t percent = 0;
            Hexfile_read(&address, data, sizeof data, &count, &percent, &eof);
            error = Hexfile_error();
            if (error == nullptr && count > 0)
                error = Load_checkrun(&prev_end, address, count);
        }
        Hexfile_close();
    }

    fs::path previous_;
    fs::path dir_;
};

class PreflightBadFile : public PreflightTest, public ::testing::WithParamInterface<soak::BadFile> {};

// Each kind of file error: refused with the reader's text and a line of the
// file, and the diagnostic files exactly those the streaming download wrote.
TEST_P(PreflightBadFile, IsRefusedWithItsTextLineAndTheDownloadsDiagnostics)
{
    const soak::BadFile& bad = GetParam();
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", bad.content));
    stream_as_a_download_did("RAX.HEX");
    const std::string streamed_err = read_or_none("HEXDUMP.ERR");
    const std::string streamed_txt = read_or_none("HEXDUMP.TXT");
    fs::remove("HEXDUMP.ERR");
    fs::remove("HEXDUMP.TXT");

    Preflight preflight;
    preflight.units = {unit(0, "RAX")};
    EXPECT_EQ(Preflight_run(&preflight), 0);

    const PreflightRefusal& refusal = preflight.refusal;
    EXPECT_EQ(refusal.unit, 0);
    EXPECT_EQ(refusal.path, "RAX.HEX");
    EXPECT_EQ(refusal.text, bad.text);
    EXPECT_EQ(refusal.by, "hex");
    EXPECT_GT(refusal.line, 0);
    EXPECT_EQ(refusal.dumps, bad.dumps);
    EXPECT_EQ(Preflight_message(preflight),
              "RAX.HEX line " + std::to_string(refusal.line) + ": " + bad.text);
    EXPECT_EQ(read_or_none("HEXDUMP.ERR"), streamed_err);
    EXPECT_EQ(read_or_none("HEXDUMP.TXT"), streamed_txt);
    EXPECT_EQ(fs::exists("HEXDUMP.ERR"), bad.dumps);
}

INSTANTIATE_TEST_SUITE_P(Files, PreflightBadFile, ::testing::ValuesIn(soak::bad_files()),
                         [](const ::testing::TestParamInfo<soak::BadFile>& info) {
                             return std::string(info.param.name);
                         });

// The lines the check names: where the reader found a format error, and
// where the run outside the window begins.
TEST_F(PreflightTest, TheLineIsWhereTheErrorIs)
{
    const std::vector<uint8_t> sixteen(16, 0x5A);
    struct Case {
        const char* name;
        std::string text;
        int32_t line;
    };
    std::string bad_sum = tvtest::hex_data(0x0010, sixteen);
    bad_sum.replace(bad_sum.size() - 2, 2, "00");
    const Case cases[] = {
        {"checksum on line 4", tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0, sixteen) + "\n\n" +
                                   bad_sum + "\n" + tvtest::hex_eof() + "\n",
         4},
        {"window run on line 4", tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0, sixteen) + "\n" +
                                       tvtest::hex_segment(0xEFFF) + "\n" + tvtest::hex_data(0, sixteen) +
                                       "\n" + tvtest::hex_eof() + "\n",
         4},
        {"end missing after line 2", tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0, sixteen) + "\n", 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tvtest::write_file("SEV.HEX", c.text));
        Preflight preflight;
        preflight.units = {unit(1, "SEV")};
        EXPECT_EQ(Preflight_run(&preflight), 0) << c.name;
        EXPECT_EQ(preflight.refusal.line, c.line) << c.name << ": " << preflight.refusal.text;
    }
}

// The first bad unit in order refuses; the units after it are not checked,
// so their diagnostics cannot overwrite its own.
TEST_F(PreflightTest, TheFirstBadUnitRefusesAndTheLaterOnesAreNotChecked)
{
    const tvtest::Image good = tvtest::firmware_image(3, 0x80000, 3000, 2);
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", tvtest::make_hex(good)));
    ASSERT_TRUE(tvtest::write_file("SEV.HEX", soak::good_records()));  // no end record
    ASSERT_TRUE(tvtest::write_file("TOL.HEX", soak::good_records() + "\t\n"));

    Preflight preflight;
    preflight.units = {unit(0, "RAX"), unit(1, "SEV"), unit(2, "TOL")};
    EXPECT_EQ(Preflight_run(&preflight), 0);
    EXPECT_EQ(preflight.refusal.unit, 1);
    EXPECT_EQ(tvtest::read_file("HEXDUMP.ERR"), "Unexpected end-of-file in Intel hex-file");
    // The good unit before it was checked: what a download would send.
    EXPECT_EQ(preflight.units[0].data_bytes, good.size());
    EXPECT_EQ(preflight.units[0].start, 0x80000100u);
}

// A good set: each unit read whole, its bytes the file's, and what the
// download will send counted.
TEST_F(PreflightTest, AGoodSetIsReadWholeAndCounted)
{
    const tvtest::Image image = tvtest::firmware_image(9, 0x80000, 5000, 3);
    const std::string text = tvtest::make_hex(image, {.record_bytes = 16});
    ASSERT_TRUE(tvtest::write_file("ZUN.HEX", text));
    Preflight preflight;
    preflight.units = {unit(4, "ZUN")};
    ASSERT_EQ(Preflight_run(&preflight), 1) << Preflight_message(preflight);
    const PreflightUnit& zun = preflight.units[0];
    EXPECT_EQ(zun.path, "ZUN.HEX");
    EXPECT_EQ(std::string(zun.bytes.begin(), zun.bytes.end()), text);
    EXPECT_EQ(zun.data_bytes, image.size());
    EXPECT_GE(zun.frames, 3u);
    EXPECT_FALSE(fs::exists("HEXDUMP.ERR"));
}

// Files that cannot be read at all: refused as what they are, without
// diagnostic files (there is no text to show).
TEST_F(PreflightTest, AFileThatCannotBeReadIsRefusedAsWhatItIs)
{
    fs::create_directory("TOL.HEX");
    Preflight folder;
    folder.units = {unit(2, "TOL")};
    EXPECT_EQ(Preflight_run(&folder), 0);
    EXPECT_EQ(Preflight_message(folder), "TOL.HEX: is a directory");
    EXPECT_EQ(folder.refusal.by, "file");

    Preflight missing;
    missing.units = {unit(3, "VIK", (dir_ / "elsewhere" / "vik.hex").string())};
    EXPECT_EQ(Preflight_run(&missing), 0);
    EXPECT_EQ(missing.refusal.text.rfind("cannot be opened: ", 0), 0u) << missing.refusal.text;

    Preflight gone;
    gone.units = {unit(4, "ZUN")};
    EXPECT_EQ(Preflight_run(&gone), 0);
    EXPECT_EQ(Preflight_message(gone), "ZUN.HEX: is not in the folder");
    EXPECT_FALSE(fs::exists("HEXDUMP.ERR"));
}

TEST_F(PreflightTest, AFileLargerThanAnyUnitsIsRefusedUnread)
{
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", soak::good_records()));
    // Sparse where the file system allows: its size counts, not the disk it takes.
    fs::resize_file("RAX.HEX", PREFLIGHT_MAX_FILE + 1);
    Preflight preflight;
    preflight.units = {unit(0, "RAX")};
    EXPECT_EQ(Preflight_run(&preflight), 0);
    EXPECT_EQ(preflight.refusal.text.rfind("is larger than 64 MiB", 0), 0u) << preflight.refusal.text;
    EXPECT_TRUE(preflight.units[0].bytes.empty());
}

// A unit's file given by path is read from there, whatever its name.
TEST_F(PreflightTest, AFileGivenByPathIsReadFromThere)
{
    fs::create_directory("build");
    const tvtest::Image image = tvtest::make_image(4, {{0x80000, 300}});
    ASSERT_TRUE(tvtest::write_file("build/rax_v4.12.hex", tvtest::make_hex(image)));
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", "not this one"));
    Preflight preflight;
    preflight.units = {unit(0, "RAX", "build/rax_v4.12.hex")};
    ASSERT_EQ(Preflight_run(&preflight), 1) << Preflight_message(preflight);
    EXPECT_EQ(preflight.units[0].path, "build/rax_v4.12.hex");
    EXPECT_EQ(preflight.units[0].data_bytes, 300u);
}

#ifndef _WIN32
// Release folders come from Windows machines, whose file system ignores
// case: "rax.hex" is RAX's file. Two names that differ only in case are
// refused, both named, before anything is checked.
TEST_F(PreflightTest, UnitFilesAreFoundWhateverTheirCaseAndTwoCasesAreRefused)
{
    const tvtest::Image image = tvtest::make_image(6, {{0x80000, 200}});
    ASSERT_TRUE(tvtest::write_file("rax.hex", tvtest::make_hex(image)));
    ASSERT_TRUE(tvtest::write_file("Sev.Hex", tvtest::make_hex(image)));
    EXPECT_EQ(Preflight_find("", "RAX.HEX"), std::vector<std::string>{"rax.hex"});
    EXPECT_EQ(Preflight_find(dir_.string(), "SEV.HEX"), std::vector<std::string>{"Sev.Hex"});
    EXPECT_TRUE(Preflight_find("", "TOL.HEX").empty());

    Preflight found;
    found.units = {unit(0, "RAX"), unit(1, "SEV")};
    ASSERT_EQ(Preflight_run(&found), 1) << Preflight_message(found);
    EXPECT_EQ(found.units[0].path, "rax.hex");
    EXPECT_EQ(found.units[1].path, "Sev.Hex");

    ASSERT_TRUE(tvtest::write_file("RAX.HEX", tvtest::make_hex(image)));
    ASSERT_TRUE(tvtest::write_file("Rax.hex", tvtest::make_hex(image)));
    Preflight twice;
    twice.units = {unit(0, "RAX"), unit(1, "SEV")};
    EXPECT_EQ(Preflight_run(&twice), 0);
    EXPECT_EQ(twice.refusal.unit, 0);
    EXPECT_EQ(Preflight_message(twice),
              "RAX: the folder holds RAX.HEX, Rax.hex and rax.hex, which differ only in case: "
              "remove all but the one to download");
    EXPECT_TRUE(twice.units[0].bytes.empty()) << "nothing read";
}
#endif

// A further check sees every unit's path and bytes as read, after all are
// read and before the HEX check; its refusal ends the preflight.
struct Seen {
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    int refuse_unit = -1;
    int calls = 0;
};

int seeing_check(void* context, const Preflight& preflight, PreflightRefusal* refusal)
{
    Seen& seen = *static_cast<Seen*>(context);
    ++seen.calls;
    for (const PreflightUnit& u : preflight.units) {
        seen.paths.push_back(u.path);
        seen.contents.emplace_back(u.bytes.begin(), u.bytes.end());
    }
    if (seen.refuse_unit < 0)
        return 1;
    refusal->unit = seen.refuse_unit;
    refusal->path = preflight.units[static_cast<size_t>(seen.refuse_unit)].path;
    refusal->text = "differs from the release";
    return 0;
}

TEST_F(PreflightTest, AFurtherCheckSeesTheBytesReadAndMayRefuseBeforeTheHexCheck)
{
    const std::string rax = tvtest::make_hex(tvtest::make_image(1, {{0x80000, 64}}));
    ASSERT_TRUE(tvtest::write_file("rax.hex", rax));
    ASSERT_TRUE(tvtest::write_file("SEV.HEX", soak::good_records() + "\t\n"));  // malformed

    Seen passing;
    Preflight pass;
    pass.units = {unit(0, "RAX"), unit(1, "SEV")};
    pass.checks = {{"release", seeing_check, &passing}};
    EXPECT_EQ(Preflight_run(&pass), 0);
    EXPECT_EQ(passing.calls, 1);
#ifndef _WIN32
    EXPECT_EQ(passing.paths, (std::vector<std::string>{"rax.hex", "SEV.HEX"}));
#endif
    EXPECT_EQ(passing.contents[0], rax);
    EXPECT_EQ(pass.refusal.by, "hex") << "after a passed check, the HEX check still refuses";

    fs::remove("HEXDUMP.ERR");
    Seen refusing;
    refusing.refuse_unit = 1;
    Preflight refuse;
    refuse.units = {unit(0, "RAX"), unit(1, "SEV")};
    refuse.checks = {{"release", seeing_check, &refusing}, {"never", seeing_check, &passing}};
    EXPECT_EQ(Preflight_run(&refuse), 0);
    EXPECT_EQ(refuse.refusal.by, "release");
    EXPECT_EQ(Preflight_message(refuse), "SEV.HEX: differs from the release");
    EXPECT_EQ(passing.calls, 1) << "no check runs after a refusal";
    EXPECT_FALSE(fs::exists("HEXDUMP.ERR")) << "the HEX check did not run";
}

}  // namespace
