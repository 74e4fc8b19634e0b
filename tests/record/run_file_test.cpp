// A run's own file in the queue: refused at queue time when it could not
// be read back or stored (the field named, nothing cut), the file of a run
// under way kept from the senders while its process lives and queued, with
// its history line, once that process is gone; what became of a run's
// file; the random source that fails; the credentials file and the
// connection setting that would let a password through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "record/queue.h"
#include "record/record.h"
#include "record/shared_config.h"
#include "record_fixture.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;

// Exercises the run queue and the connection-string builder against real files in a temporary
// folder made for each test and removed after it. A run starts as `<run_id>.run` while its process
// works, becomes `<run_id>.json` when it ends or is recovered, and gains a `.damaged` or
// `.refused` suffix when set aside; the tests make these files and ask the queue what it sees. The
// queue folder sits inside the temporary root, with `history.jsonl` beside it. Listing the queue
// also recovers runs whose process is gone, so the order of listing and checking matters.
class RunFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since `mkdtemp` replaces the X characters in place with the name it
        // made.
        char name[] = "/tmp/tervak-run-file-XXXXXX";
        // A fatal failure here skips the test body but not `TearDown`, which then finds `root_`
        // empty and removes nothing.
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        // Only the path is set. `queue_put` and `queue_put_running` work without the folder being
        // made first; a test that writes into it directly has to create it.
        dir_ = root_ + "/record-queue";
    }
    void TearDown() override
    {
        // With an error code `remove_all` reports a failed removal here instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // More than a read: `queue_files` first turns the `.run` file of a dead process into a queued
    // one and adds its history line. Calling this can therefore change what `history_lines()` and
    // `queue_state` report next.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> files;
        std::string error;
        EXPECT_TRUE(record::queue_files(dir_, &files, &error)) << error;
        return files;
    }
    // A history file that does not exist yet gives an empty list, as the stream fails to open and
    // the loop does not start.
    std::vector<std::string> history_lines() const
    {
        std::ifstream in(root_ + "/history.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The run's file under way, written by a child process that then ends
    // as a killed one would: without a word.
    void write_running_in_child(const record::RunRecord& run)
    {
        // The writer recorded in the file must be a process that is really gone, so a child writes
        // it; written from the test itself, the run would count as under way.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            // `_exit` leaves without exit handlers or flushing inherited output buffers, so the
            // child neither prints the parent's output again nor goes on running tests. The exit
            // code carries the result of the write back to the parent.
            _exit(record::queue_put_running(dir_, run, &error) ? 0 : 1);
        }
        int status = 0;
        // Waiting also reaps the child. Until then it would remain as a zombie that still holds
        // its pid.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each call draws a new run id, so two calls give two different runs; a test that needs the
    // same run twice has to copy the id.
    static record::RunRecord interrupted_run()
    {
        record::RunRecord run = rectest::sample_run(4, "SN-K");
        run.outcome = "interrupted";
        run.exit_status = -1;
        run.units[0].result = "interrupted";
        // `sample_run(4)` gives this unit 1004 bytes; 960 stands for a transfer cut short.
        // `expect_same` does not compare `bytes_confirmed`, so a test that cares about it has to
        // check it separately.
        run.units[0].bytes = run.units[0].bytes_confirmed = 960;
        return run;
    }

    std::string root_;
    std::string dir_;
};

struct TooLong {
    const char* name;
    std::function<void(record::RunRecord&)> change;
    // The whole expected error text, compared for equality and not as a part of it.
    const char* refusal;  // "" : it is queued
};

// `RunFileTest` already derives from `::testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class QueueWriterLimits : public RunFileTest, public ::testing::WithParamInterface<TooLong> {};

TEST_P(QueueWriterLimits, TheWriterRefusesWhatCouldNotBeReadOrStoredNamingTheField)
{
    // Run 2 has three units (1 + 2 % 5), so the case that changes `units[0]` has one to change.
    record::RunRecord run = rectest::sample_run(2);
    GetParam().change(run);
    std::string error;
    const bool queued = record::queue_put(dir_, run, &error);
    const std::string refusal = GetParam().refusal;
    if (refusal.empty()) {
        ASSERT_TRUE(queued) << error;
        ASSERT_EQ(listed().size(), 1u);
        record::RunRecord back;
        std::string why;
        ASSERT_TRUE(record::queue_read(listed()[0], &back, &why)) << why;
        rectest::expect_same(back, run);  // nothing cut
        return;
    }
    EXPECT_FALSE(queued);
    EXPECT_EQ(error, refusal);
    EXPECT_TRUE(listed().empty());
    // `queue_refusal` gives the same verdict from the run alone, without a folder or a write.
    EXPECT_EQ(record::queue_refusal(run), refusal);
    // The same refusal for the file of a run under way.
    EXPECT_FALSE(record::queue_put_running(dir_, run, &error));
    EXPECT_EQ(error, refusal);
}

// The string constructor that repeats takes a single `char`, which cannot hold a character of two
// bytes. 255 repeats of such a character make 510 bytes.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Most cases lie one character past a limit: "/" and 1024 letters make 1025 against 1024. The port
// of 4200 (5 + 4195) gets a different refusal from the one of 256, one that names no limit. The
// pair of hosts shows both sides of the 255 limit. gtest takes no spaces in test names, so the
// names go through `case_name`.
INSTANTIATE_TEST_SUITE_P(
    Fields, QueueWriterLimits,
    ::testing::Values(
        TooLong{"port of 4200 characters", [](record::RunRecord& r) { r.port = "/dev/" + std::string(4195, 'p'); },
                "\"port\" is too long"},
        TooLong{"port of 256 characters", [](record::RunRecord& r) { r.port = std::string(256, 'p'); },
                "\"port\" is longer than the shared record's 255 characters"},
        TooLong{"machine of 65 characters", [](record::RunRecord& r) { r.machine = std::string(65, 'M'); },
                "\"machine\" is longer than the shared record's 64 characters"},
        TooLong{"unit file of 1025 characters",
                [](record::RunRecord& r) { r.units[0].file = "/" + std::string(1024, 'f'); },
                "\"RAX file\" is longer than the shared record's 1024 characters"},
        TooLong{"release signer of 256 characters",
                [](record::RunRecord& r) { r.release_signed_by = std::string(256, 's'); },
                "\"release signer\" is longer than the shared record's 255 characters"},
        // Characters, as the database counts them, not bytes: 255 two-byte characters fit.
        TooLong{"host of 255 two byte characters", [](record::RunRecord& r) { r.host = repeat("\xC3\xA9", 255); },
                ""},
        TooLong{"host of 256 two byte characters", [](record::RunRecord& r) { r.host = repeat("\xC3\xA9", 256); },
                "\"host\" is longer than the shared record's 255 characters"}),
    [](const auto& info) { return tvtest::case_name(info.param.name); });

// The test process is itself the writer and is alive throughout, so listing and recovery must both
// leave the run alone.
TEST_F(RunFileTest, ARunUnderWayIsNotSentWhileItsProcessLives)
{
    const record::RunRecord run = interrupted_run();
    std::string error, path;
    ASSERT_TRUE(record::queue_put_running(dir_, run, &error)) << error;
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(record::queue_state(dir_, run.run_id, &path), record::QueueFile::Running);
    EXPECT_EQ(record::queue_recover(dir_), 0);
    EXPECT_TRUE(history_lines().empty());

    // Its end replaces it.
    record::RunRecord done = run;
    // The finished run keeps its id, which is how `queue_put` finds the `.run` file to replace.
    done.outcome = "success";
    ASSERT_TRUE(record::queue_put(dir_, done, &error)) << error;
    EXPECT_EQ(record::queue_state(dir_, run.run_id, &path), record::QueueFile::Waiting);
    EXPECT_EQ(path, dir_ + "/" + run.run_id + ".json");
    EXPECT_FALSE(fs::exists(dir_ + "/" + run.run_id + ".run"));
}

TEST_F(RunFileTest, ARunWhoseProcessIsGoneIsQueuedOnceWithOneHistoryLine)
{
    const record::RunRecord run = interrupted_run();
    write_running_in_child(run);
    // This listing does the recovery; the checks below rely on it having run.
    ASSERT_EQ(listed().size(), 1u);
    record::RunRecord back;
    std::string why;
    ASSERT_TRUE(record::queue_read(listed()[0], &back, &why)) << why;
    rectest::expect_same(back, run);
    EXPECT_EQ(back.units[0].bytes_confirmed, 960);

    // Found again by the next sender: no second line.
    EXPECT_EQ(listed().size(), 1u);
    // Zero, because the listing above has already taken the run over.
    EXPECT_EQ(record::queue_recover(dir_), 0);
    const std::vector<std::string> lines = history_lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto line = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(line["run_id"], run.run_id);
    EXPECT_EQ(line["outcome"], "interrupted");
    // The `writer` entry serves only to tell whether the process lives, and does not pass into the
    // history.
    EXPECT_FALSE(line.contains("writer"));
}

TEST_F(RunFileTest, APidUsedAgainByAnotherProcessDoesNotKeepARunBack)
{
    // This very pid, but another start: the writer has gone and its pid was given again.
    const record::RunRecord run = interrupted_run();
    // Built by hand because `queue_put_running` would record this process's true start. The pid
    // alone matches a live process, so only the differing `start` can show that the writer is
    // gone.
    auto object = record::history_object(run);
    object["writer"] = {{"pid", getpid()}, {"start", "1@another-boot"}};
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the queue is listed.
    std::ofstream(dir_ + "/" + run.run_id + ".run") << object.dump() << "\n";
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(history_lines().size(), 1u);
}

TEST_F(RunFileTest, AnEndWrittenJustBeforeTheProcessEndedIsKept)
{
    record::RunRecord done = interrupted_run();
    done.outcome = "success";
    done.units[0].result = "succeeded";
    std::string error;
    ASSERT_TRUE(record::queue_put(dir_, done, &error)) << error;
    write_running_in_child(interrupted_run() /* another id */);
    // The file under way of the finished run, left by a crash after its end was written.
    record::RunRecord stale = interrupted_run();
    stale.run_id = done.run_id;
    // Must come after `queue_put`, which would have removed a `.run` file of the same id. Now both
    // files of one run exist, as after a crash between writing the end and removing the start.
    write_running_in_child(stale);

    // Two runs from three files: the finished run and the other, recovered one. The stale file is
    // dropped instead of overwriting the success.
    ASSERT_EQ(listed().size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ + "/" + done.run_id + ".run"));
    record::RunRecord back;
    std::string why, path;
    ASSERT_TRUE(record::queue_read(dir_ + "/" + done.run_id + ".json", &back, &why)) << why;
    EXPECT_EQ(back.outcome, "success");
    EXPECT_EQ(history_lines().size(), 1u);  // only the run that never ended
}

TEST_F(RunFileTest, WhatBecameOfARunsFileAndTheFilesSetAside)
{
    const record::RunRecord a = rectest::sample_run(1), b = rectest::sample_run(2), c = rectest::sample_run(3);
    std::string error, path;
    for (const auto* run : {&a, &b, &c})
        ASSERT_TRUE(record::queue_put(dir_, *run, &error)) << error;
    ASSERT_TRUE(record::queue_set_aside(dir_ + "/" + a.run_id + ".json", &error)) << error;
    fs::rename(dir_ + "/" + b.run_id + ".json", dir_ + "/" + b.run_id + ".json.refused");

    EXPECT_EQ(record::queue_state(dir_, a.run_id, &path), record::QueueFile::Damaged);
    EXPECT_EQ(path, dir_ + "/" + a.run_id + ".json.damaged");
    EXPECT_EQ(record::queue_state(dir_, b.run_id, &path), record::QueueFile::Refused);
    EXPECT_EQ(record::queue_state(dir_, c.run_id, &path), record::QueueFile::Waiting);
    // An id that was never queued. `path` still held a value from the earlier calls, so the empty
    // string shows that it is cleared.
    EXPECT_EQ(record::queue_state(dir_, record::new_run_id(), &path), record::QueueFile::Gone);
    EXPECT_EQ(path, "");

    std::vector<std::string> aside;
    ASSERT_TRUE(record::queue_set_aside_files(dir_, &aside, &error)) << error;
    std::vector<std::string> want = {dir_ + "/" + a.run_id + ".json.damaged",
                                     dir_ + "/" + b.run_id + ".json.refused"};
    // Run ids are random, so which path comes first is not known beforehand; the list returned is
    // expected in sorted order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(aside, want);
}

TEST(RunId, ARandomSourceThatFailsGivesNoIdRatherThanAShared)
{
    ASSERT_TRUE(record::valid_run_id(record::new_run_id()));
    ::setenv("TERVAK_TEST_RANDOM_FAILS", "1", 1);
    // The same call succeeded just before, so the empty id comes from the variable. It is unset
    // before the check, so later tests in this process get ids again even if the check fails.
    const std::string id = record::new_run_id();
    ::unsetenv("TERVAK_TEST_RANDOM_FAILS");
    EXPECT_EQ(id, "");
}

class CredentialsFile : public RunFileTest {
protected:
    record::SharedConfig config(const std::string& credentials) const
    {
        record::SharedConfig c;
        c.connection = "Driver={PostgreSQL Unicode};Servername=localhost;Database=plant";
        c.credentials = credentials;
        return c;
    }
};

TEST_F(CredentialsFile, ASymbolicLinkOrAFifoIsRefusedAndTheFileItselfIsRead)
{
    const std::string file = root_ + "/plant.cred";
    std::ofstream(file) << "UID=tervak\nPWD=s3cret\n";
    // Sets the mode explicitly, whatever the umask gave the new file.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    std::string connection, error;
    std::vector<std::string> secrets;
    ASSERT_TRUE(record::shared_connection_string(config(file), &connection, &secrets, &error)) << error;
    // Only the password counts as a secret; the user name is not in the list.
    EXPECT_EQ(secrets, std::vector<std::string>{"s3cret"});

    // The link leads to the very file accepted above, so its content cannot be the reason for the
    // refusal.
    const std::string link = root_ + "/link.cred";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(record::shared_connection_string(config(link), &connection, &secrets, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos);

    // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so a
    // reader that did not refuse it could hang the test.
    const std::string fifo = root_ + "/fifo.cred";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(record::shared_connection_string(config(fifo), &connection, &secrets, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

struct ConnectionCase {
    const char* name;
    const char* extra;  // added to the connection setting
    bool refused;
};

class ConnectionSetting : public RunFileTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionSetting, APasswordByAnyKeyIsRefusedInTheSettings)
{
    record::SharedConfig c;
    // The fixed part ends in a semicolon, so `extra` can be one setting or several. No credentials
    // file is named, so the outcome depends on the connection setting alone.
    c.connection = std::string("Driver={PostgreSQL Unicode};Servername=db1;Database=plant;") + GetParam().extra;
    std::string connection, error;
    std::vector<std::string> secrets;
    const bool ok = record::shared_connection_string(c, &connection, &secrets, &error);
    EXPECT_EQ(ok, !GetParam().refused) << error;
    if (GetParam().refused) {
        EXPECT_NE(error.find("holds a password"), std::string::npos) << error;
        // The refusal may name the problem but must not repeat the value, which in the `passfile`
        // case is part of a path.
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

// Keys match in either case, inside the braces of `pqopt` and with spaces around the equals sign.
// The last two cases guard against refusing too much: `pqopt` without a password passes, and so
// does the word as a user's name, since it is a value and not a key.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConnectionSetting,
    ::testing::Values(ConnectionCase{"pwd", "PWD=hunter2", true}, ConnectionCase{"password", "Password=hunter2", true},
                      ConnectionCase{"sslpassword", "sslpassword=hunter2", true},
                      ConnectionCase{"pqopt password", "pqopt={password=hunter2}", true},
                      ConnectionCase{"pqopt sslpassword spaced", "PQOPT={sslmode=verify-full sslpassword = hunter2}",
                                     true},
                      ConnectionCase{"pqopt passfile", "pqopt={passfile=/tmp/hunter2}", true},
                      ConnectionCase{"pqopt without password", "pqopt={sslmode=verify-full}", false},
                      ConnectionCase{"a user named passwords", "Port=5432;SSLmode=require;Username=passwords", false}),
    [](const auto& info) { return tvtest::case_name(info.param.name); });

// The option refused in the settings is accepted from the credentials file. The finished string
// may then hold the password, so it has to go through `without_secrets` with the list from the
// same call before it is shown.
TEST_F(CredentialsFile, ADriverOptionWithAPasswordInTheCredentialsFileIsNeverShown)
{
    const std::string file = root_ + "/plant.cred";
    std::ofstream(file) << "UID=tervak\npqopt={password=hunter2}\n";
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    std::string connection, error;
    std::vector<std::string> secrets;
    ASSERT_TRUE(record::shared_connection_string(config(file), &connection, &secrets, &error)) << error;
    EXPECT_EQ(record::without_secrets(connection, secrets).find("hunter2"), std::string::npos);
}

}  // namespace
