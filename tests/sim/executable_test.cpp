// The tervak-sim program: device path on its first line, images on SIGTERM,
// usage errors with exit status 64.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/version.h"
#include "sim_client.h"

namespace simtest {
namespace {

const std::string PROGRAM = std::string(TERVAK_BINARY_DIR) + "/src/sim/tervak-sim";

// The program running with its standard output (and error) on a pipe.
class Program {
public:
    // The child sends both standard output and standard error into one pipe, and the parent keeps
    // the read end. If pipe() fails, pid_ stays -1 and output_ stays null, so line() gives an
    // empty string and the first check on the output fails.
    explicit Program(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // The pointers aim into PROGRAM and into args, which is this constructor's own copy,
            // so they stay valid until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(PROGRAM.c_str())};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(PROGRAM.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has just closed its own write end. If it were still open, rest() would wait
        // for an end of file that cannot come.
        output_ = ::fdopen(out[0], "r");
    }
    ~Program()
    {
        // A negative status_ means the child has not been reaped, as when an ASSERT left the test
        // early. After wait() the pid may belong to another process, so it is not killed then.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_)
            ::fclose(output_);
    }

    // Blocks until a newline or end of file. Reads through the same buffer as rest(), so a line
    // taken here does not appear there.
    std::string line()
    {
        char text[512];
        if (!output_ || !std::fgets(text, sizeof text, output_))
            return {};
        std::string s = text;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // Returns at end of file, so the program has to be ending or ended, or this blocks.
    std::string rest()
    {
        std::string s;
        char text[512];
        while (output_ && std::fgets(text, sizeof text, output_))
            s += text;
        return s;
    }
    void signal(int number) { ::kill(pid_, number); }
    int wait()
    {
        if (status_ < 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            // Death by a signal gives 128 plus its number, as a shell does: SIGKILL, 9, becomes
            // 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    // Real results are 0 or more, so -1 can stand for "not reaped yet".
    int status_ = -1;
};

std::string file_contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SimProgram, PrintsTheDeviceFirstAndWritesImagesOnSigterm)
{
    const std::string dir = ::testing::TempDir() + "sim-program-" + std::to_string(::getpid());
    const std::string link = dir + "-port";
    Program program({"--out", dir, "--link", link, "--erase-time", "0.05", "--program-time", "0.05"});
    const std::string device = program.line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    char target[256] = {};
    // readlink adds no terminator. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), device);

    {
        // The scope ends the client before the program is told to stop.
        Client client(link);
        ASSERT_TRUE(client.is_open());
        EXPECT_EQ(client.exchange(frame(1, CMD_POLL)), answer(1, 0xC0));
        EXPECT_EQ(client.exchange(data_frame(1, 0, 0x80000, {0x12, 0x34})).size(), MINFRAME);
        EXPECT_EQ(client.exchange(end_frame(1, 0x80000004)).size(), MINFRAME);
        // 0xC3 is acknowledge 0x80, ready 0x40 and status 3.
        EXPECT_EQ(client.poll_until(1, 3), 0xC3);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    const std::string log = program.rest();
    EXPECT_NE(log.find("SEV: status 3 (done)"), std::string::npos) << log;
    EXPECT_NE(log.find("images written to " + dir), std::string::npos) << log;
    EXPECT_EQ(file_contents(dir + "/SEV.bin"), std::string("\x12\x34"));
    EXPECT_EQ(file_contents(dir + "/SEV.base"), "0x80000\n");
    EXPECT_EQ(file_contents(dir + "/SEV.start"), "0x80000004\n");
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link goes with the device";
}

TEST(SimProgram, CtrlCEndsItCleanly)
{
    Program program({});
    // Waiting for the device line makes sure the program is running before the signal goes out.
    ASSERT_EQ(program.line().rfind("/dev/pts/", 0), 0u);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0);
}

TEST(SimProgram, HelpShowsTheUsage)
{
    Program program({"--help"});
    EXPECT_EQ(program.line().rfind("usage: tervak-sim [--out DIR]", 0), 0u);
    EXPECT_EQ(program.wait(), 0);
}

TEST(SimProgram, VersionIsTheProgramAndItsNumber)
{
    Program program({"--version"});
    EXPECT_EQ(program.line(), std::string("tervak-sim ") + TERVAK_VERSION);
    EXPECT_EQ(program.wait(), 0);
}

TEST(SimProgram, BadOptionsExitWith64)
{
    Program program({"--absent", "9"});
    const std::string message = program.line();
    EXPECT_EQ(program.wait(), 64);
    EXPECT_EQ(message, "tervak-sim: --absent needs a station 0 to 4, not '9'");
}

}  // namespace
}  // namespace simtest
