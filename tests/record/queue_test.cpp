// The run's record as the queue keeps it: written whole and read back
// field for field, refused when damaged, and the queue's files, its lock,
// the machine's serial number and the run ids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "record/machine.h"
#include "record/queue.h"
#include "record_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives a test a directory of its own and removes it, with all it holds, when the object goes out
// of scope. Pass it by reference: a copy would hold the same path, and whichever destructor ran
// first would remove the directory under the other.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/tervak-queue-test-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failure instead of throwing it; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QueueFile, ARunIsWrittenWholeUnderItsIdAndReadBackFieldForField)
{
    TempDir dir;
    const std::string queue = dir / "state/tervak/record-queue";  // made on the way
    // Run 1 covers an empty machine serial, run 4 the release fields and units with parts missing.
    // Run 4 must come with at least two units, since both are written to by index.
    for (int n : {0, 1, 4}) {
        record::RunRecord run = rectest::sample_run(n, n == 1 ? "" : "SN 4711/B");
        if (n == 4) {
            run.release_name = "Spring line";
            run.release_version = "4.12";
            run.release_signed_by = "Release Engineer <re@example.com>";
            run.units[0].sha256.clear();  // a file that could not be read
            // The reader gives the same -1 when the field is absent, so a unit without a status
            // code survives the round trip.
            run.units[1].status_code = -1;
        }
        std::string error;
        ASSERT_TRUE(record::queue_put(queue, run, &error)) << error;
        const std::string path = queue + "/" + run.run_id + ".json";
        record::RunRecord back;
        std::string why;
        ASSERT_TRUE(record::queue_read(path, &back, &why)) << why;
        rectest::expect_same(run, back);
        EXPECT_EQ(slurp(path).back(), '\n');
    }
    struct stat st{};
    ASSERT_EQ(stat(queue.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the queue is the user's own";
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(record::queue_files(queue, &files, &error));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST(QueueFile, OnlyWholeRunFilesAreQueuedAndAMissingQueueIsEmpty)
{
    TempDir dir;
    std::vector<std::string> files;
    std::string error;
    // A directory that does not exist counts as an empty queue: the call succeeds and lists
    // nothing.
    ASSERT_TRUE(record::queue_files(dir / "none", &files, &error)) << error;
    EXPECT_TRUE(files.empty());

    const record::RunRecord run = rectest::sample_run(2);
    ASSERT_TRUE(record::queue_put(dir.path(), run, &error)) << error;
    // What a crash in the middle of a write leaves, and what was set aside.
    std::ofstream(dir / (run.run_id + ".json.tmp.1234")) << "{\"run_id\":";
    // Two of the three stray names contain ".json" without ending in it. A listing that looked for
    // it anywhere in the name would return three files here instead of one.
    std::ofstream(dir / "0a.json.damaged") << "x";
    std::ofstream(dir / ".send.lock");
    ASSERT_TRUE(record::queue_files(dir.path(), &files, &error));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], dir / (run.run_id + ".json"));

    // Removing is for good; removing again is no error (another sender took it).
    ASSERT_TRUE(record::queue_remove(files[0], &error)) << error;
    EXPECT_TRUE(record::queue_remove(files[0], &error)) << error;
    // The vector still holds the path from the listing before, so this also shows that queue_files
    // replaces what it is given rather than adding to it.
    ASSERT_TRUE(record::queue_files(dir.path(), &files, &error));
    EXPECT_TRUE(files.empty());
}

TEST(QueueFile, ADamagedFileIsRefusedWithItsReasonAndSetAside)
{
    TempDir dir;
    record::RunRecord run = rectest::sample_run(3);
    std::string error;
    ASSERT_TRUE(record::queue_put(dir.path(), run, &error));
    const std::string path = dir / (run.run_id + ".json");
    // The good bytes are kept because the damaged cases are cut from them and the file is restored
    // from them afterwards.
    const std::string whole = slurp(path);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The last case is still valid JSON, so it gets past the parser and has to be refused for the
    // missing field. The file cut in half already fails as JSON.
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"not an object", "[1,2,3]\n"},
        {"no run id", [&] {
             nlohmann::ordered_json j = nlohmann::ordered_json::parse(whole);
             j.erase("run_id");
             return j.dump();
         }()},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before queue_read opens it. The name stays right throughout, leaving the content as the
        // only reason to refuse.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        record::RunRecord back;
        std::string why;
        EXPECT_FALSE(record::queue_read(path, &back, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // A whole run under another run's name is no run of the queue either.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    // A fresh id gives a well-formed file name, so only the disagreement between the name and the
    // run_id inside can be refused.
    const std::string other = dir / (record::new_run_id() + ".json");
    fs::copy_file(path, other);
    record::RunRecord back;
    std::string why;
    EXPECT_FALSE(record::queue_read(other, &back, &why));
    EXPECT_NE(why.find(run.run_id), std::string::npos) << why;

    ASSERT_TRUE(record::queue_set_aside(other, &error)) << error;
    EXPECT_TRUE(fs::exists(other + ".damaged"));
    std::vector<std::string> files;
    ASSERT_TRUE(record::queue_files(dir.path(), &files, &error));
    // The file set aside has left the queue, while the one restored under its own name is still
    // listed.
    EXPECT_EQ(files, std::vector<std::string>{path});
}

// Each field that must be what it is, spoiled in turn.
TEST(QueueFile, TheReaderRefusesEveryFieldThatIsNotWhatItMustBe)
{
    const nlohmann::ordered_json good = record::history_object(rectest::sample_run(6));
    record::RunRecord run;
    std::string why;
    // The unspoiled object must pass first, or the refusals below would prove nothing about the
    // spoiled fields.
    ASSERT_TRUE(record::history_record(good, &run, &why)) << why;

    using J = nlohmann::ordered_json;
    struct Case {
        const char* what;
        std::function<void(J&)> spoil;
    };
    // Several values sit just past a limit: 4294967296 is 2^32, one more than 32 unsigned bits
    // hold, and the id ending in "g" has the right length and dashes but one digit that is not
    // hexadecimal.
    const Case cases[] = {
        {"run id not a UUID", [](J& j) { j["run_id"] = "1234"; }},
        {"run id with a stray letter", [](J& j) { j["run_id"] = "1b4e28ba-2fa1-41d2-883f-0016d3cca42g"; }},
        {"time of a day that does not exist", [](J& j) { j["time"] = "2025-02-29T10:00:00Z"; }},
        {"time without its zone", [](J& j) { j["time"] = "2025-02-28T10:00:00"; }},
        {"time of hour 24", [](J& j) { j["time"] = "2025-02-28T24:00:00Z"; }},
        {"host a number", [](J& j) { j["host"] = 5; }},
        {"no outcome", [](J& j) { j.erase("outcome"); }},
        {"machine a list", [](J& j) { j["machine"] = J::array(); }},
        {"eeprom a text", [](J& j) { j["eeprom"] = "yes"; }},
        {"eeprom without its result", [](J& j) { j["eeprom"] = J::object(); }},
        {"units an object", [](J& j) { j["units"] = J::object(); }},
        {"seventeen units", [](J& j) { while (j["units"].size() < 17) j["units"].push_back(j["units"][0]); }},
        {"a unit twice", [](J& j) { j["units"].push_back(j["units"][0]); }},
        {"a unit without a name", [](J& j) { j["units"][0]["unit"] = ""; }},
        {"SHA-256 of 63 digits", [](J& j) { j["units"][0]["sha256"] = std::string(63, 'a'); }},
        {"SHA-256 not hexadecimal", [](J& j) { j["units"][0]["sha256"] = std::string(64, 'x'); }},
        {"negative bytes", [](J& j) { j["units"][0]["bytes"] = -1; }},
        {"bytes beyond 32 bits", [](J& j) { j["units"][0]["bytes"] = 4294967296LL; }},
        {"bytes as a fraction", [](J& j) { j["units"][0]["bytes"] = 1.5; }},
        {"negative seconds", [](J& j) { j["units"][0]["seconds"] = -0.5; }},
        {"status code 256", [](J& j) { j["units"][0]["status_code"] = 256; }},
        {"exit status 300", [](J& j) { j["exit_status"] = 300; }},
        {"a statistic as a text", [](J& j) { j["statistics"]["poll_frames"] = "7"; }},
        {"a statistic beyond 32 bits", [](J& j) { j["statistics"]["poll_frames"] = 1LL << 40; }},
        {"release a number", [](J& j) { j["release"] = 3; }},
        {"a text of 5000 characters", [](J& j) { j["device"] = std::string(5000, 'd'); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one spoiled field never hides behind another.
        J spoilt = good;
        c.spoil(spoilt);
        // Without this the reason left by the case before would satisfy the check that a reason
        // was given.
        why.clear();
        EXPECT_FALSE(record::history_record(spoilt, &run, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // What may be absent or null is taken as such.
    J lean = good;
    lean.erase("exit_status");
    lean.erase("release");
    lean["machine"] = nullptr;
    lean["units"][0].erase("status_code");
    ASSERT_TRUE(record::history_record(lean, &run, &why)) << why;
    // The same record was filled by earlier calls, so the reader has to write these defaults
    // itself: -1 for a missing number, an empty text for a null machine.
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_EQ(run.machine, "");
    EXPECT_EQ(run.units[0].status_code, -1);
}

TEST(QueueLock, OneSenderAtATime)
{
    TempDir dir;
    std::string error;
    // Held by pointer so that the lock can be destroyed in the middle of the test.
    auto first = std::make_unique<record::QueueLock>();
    ASSERT_TRUE(first->take(dir.path(), 0, &error)) << error;
    record::QueueLock second;
    // Both locks live in one process, so the lock must also shut out a second holder there. A
    // POSIX fcntl record lock belongs to the process and would be granted twice.
    EXPECT_FALSE(second.take(dir.path(), 0.1, &error));
    EXPECT_NE(error.find("another program"), std::string::npos) << error;
    // Destroying the holder is what gives the lock up; the second can then take it without
    // waiting.
    first.reset();
    EXPECT_TRUE(second.take(dir.path(), 0, &error)) << error;
}

TEST(MachineSerial, BlanksAroundAreDroppedAndOnlyPrintableAsciiUpTo64IsTaken)
{
    struct Case {
        std::string given;
        std::string serial;
        bool good;
    };
    // Only blanks are trimmed, so a Tab or carriage return stays in the text and is refused. A
    // refused serial still comes back, not shortened: 65 digits return as 65. The non-ASCII
    // literal is split because the "e" after \x9F would otherwise be read as another hexadecimal
    // digit.
    const Case cases[] = {
        {"M-12345", "M-12345", true},
        {"  SN 4711/B  ", "SN 4711/B", true},
        {std::string(64, '9'), std::string(64, '9'), true},
        {std::string(65, '9'), std::string(65, '9'), false},
        {"", "", false},
        {"    ", "", false},
        {"AB\t12", "AB\t12", false},          // a scanner's Tab
        {"AB12\r", "AB12\r", false},          // a scanner's carriage return
        {"Ma\xC3\x9F" "e-1", "Ma\xC3\x9F" "e-1", false},  // not ASCII
        {"A\x7F", "A\x7F", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(record::machine_serial(c.given, &why), c.serial) << c.given;
        // An empty reason is how machine_serial says the serial is good; the returned text alone
        // does not tell.
        EXPECT_EQ(why.empty(), c.good) << c.given << ": " << why;
    }
}

TEST(RunId, RandomVersion4UuidsNeverTheSame)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = record::new_run_id();
        ASSERT_TRUE(record::valid_run_id(id)) << id;
        // Groups of 8 and 4 digits with their dashes fill positions 0 to 13, so 14 is the first
        // digit of the third group, the UUID's version.
        EXPECT_EQ(id[14], '4') << id;
        // Position 19 opens the fourth group. Its top two bits are fixed at 10, which leaves 8, 9,
        // a or b, here in lower case.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        // The second part of insert's result is false when the id was in the set already, so a
        // repeat fails at once.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
