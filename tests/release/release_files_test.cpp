// The files of a release are read only when they are regular files, at once
// (a FIFO must not hold the check), and written through a new temporary
// file, never through a link planted in the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "release/files.h"
#include "release/folder.h"

namespace fs = std::filesystem;

namespace {

class ReleaseFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tervak-release-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    static void write(const fs::path& file, const std::string& text)
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

struct NotRegular {
    const char* name;
    void (*make)(const fs::path& file);
    const char* reason;
};

// Failures name the case, not its bytes.
void PrintTo(const NotRegular& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseFilesNotRegular : public ReleaseFiles, public ::testing::WithParamInterface<NotRegular> {};

// Neither the reader nor the folder's check waits on such a file or reads
// it: each is refused at once with what it is.
TEST_P(ReleaseFilesNotRegular, IsRefusedAtOnceWithWhatItIs)
{
    const fs::path manifest = dir_ / "RELEASE.TXT";
    GetParam().make(manifest);
    const auto started = std::chrono::steady_clock::now();

    release::Bytes bytes;
    std::string error;
    EXPECT_FALSE(release::read_bounded(manifest, 1 << 20, &bytes, &error));
    EXPECT_EQ(error, GetParam().reason);
    EXPECT_TRUE(bytes.empty());

    release::Folder folder;
    ASSERT_TRUE(release::read_folder(dir_, &folder, &error)) << error;
    EXPECT_FALSE(folder.manifest.has_value());
    ASSERT_EQ(folder.unreadable.size(), 1u);
    EXPECT_NE(folder.unreadable[0].reason.find(GetParam().reason), std::string::npos) << folder.unreadable[0].reason;
    EXPECT_TRUE(folder.unreadable[0].release_file);
    // Generous: a FIFO that blocked would never return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReleaseFilesNotRegular,
    ::testing::Values(
        NotRegular{"Fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0666), 0); }, "is not a regular file"},
        NotRegular{"LinkToADevice", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                   "is not a regular file"},
        NotRegular{"Folder", [](const fs::path& f) { fs::create_directory(f); }, "is a folder"}),
    [](const ::testing::TestParamInfo<NotRegular>& info) { return std::string(info.param.name); });

TEST_F(ReleaseFiles, ARegularFileIsReadWholeAndOneTooLongIsRefused)
{
    write(dir_ / "RELEASE.TXT", "NAME Base\n");
    release::Bytes bytes;
    std::string error;
    ASSERT_TRUE(release::read_bounded(dir_ / "RELEASE.TXT", 10, &bytes, &error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "NAME Base\n");
    EXPECT_FALSE(release::read_bounded(dir_ / "RELEASE.TXT", 9, &bytes, &error));
    EXPECT_EQ(error, "longer than 9 bytes");
    EXPECT_TRUE(bytes.empty());
}

// A link planted where the temporary file used to go, or at the manifest's
// own name, is never written through: the file it points to stays as it was.
TEST_F(ReleaseFiles, AWriteNeverGoesThroughAPlantedLink)
{
    const fs::path victim = dir_ / "victim";
    write(victim, "keep me\n");
    fs::create_symlink(victim, dir_ / "RELEASE.TXT.new");
    fs::create_symlink(victim, dir_ / "RELEASE.TXT");

    std::string error;
    ASSERT_TRUE(release::write_whole(dir_ / "RELEASE.TXT", "NAME Base\n", &error)) << error;
    EXPECT_EQ(read(victim), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(dir_ / "RELEASE.TXT"));
    EXPECT_EQ(read(dir_ / "RELEASE.TXT"), "NAME Base\n");

    // Readable by the others like any new file, and nothing left beside it.
    const mode_t mask = umask(022);
    ASSERT_TRUE(release::write_whole(dir_ / "RELEASE.TXT", "NAME Base\nVERSION 2\n", &error)) << error;
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "RELEASE.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "victim, the planted RELEASE.TXT.new and RELEASE.TXT";
}

}  // namespace
