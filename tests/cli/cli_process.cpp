/*
 * Starts a program as a child process, collects its output and exit status, and kills it if it
 * outlasts a limit. The constructor creates two temporary files, prepares arguments and
 * environment, then forks; the child writes to those files or to a pseudo-terminal. wait() polls
 * for the exit while it reads the terminal, then fills a Finished. pid_ and done_ tell signal()
 * and the destructor whether there is still a child to kill. The run functions wrap one such
 * process from start to result.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace clitest {

namespace {

const std::string PROGRAM = std::string(TERVAK_BINARY_DIR) + "/src/cli/tervak-cli";

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "HOME=/tmp/x" gives "HOME"; an entry without '=' is returned whole, since find then yields npos.
std::string env_name(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

}  // namespace

const std::string& cli_program()
{
    return PROGRAM;
}

CliProcess::CliProcess(std::vector<std::string> args, std::string workdir,
                       std::vector<std::string> env, bool terminal, std::string program, bool controlling)
{
    if (program.empty())
        program = PROGRAM;
    // mkstemp replaces the X's in place, so these must be writable arrays; afterwards they hold
    // the real paths.
    char out_template[] = "/tmp/tervak-cli-out-XXXXXX";
    char err_template[] = "/tmp/tervak-cli-err-XXXXXX";
    int out_fd = mkstemp(out_template);
    int err_fd = mkstemp(err_template);
    out_path_ = out_template;
    err_path_ = err_template;

    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are made.
    std::vector<std::string> environment;
    // An inherited entry is dropped when `env` names the same variable, so the child never sees
    // both the old and the new HOME.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : env)
            replaced = replaced || env_name(extra) == env_name(entry);
        if (!replaced)
            environment.push_back(entry);
    }
    for (const std::string& extra : env)
        environment.push_back(extra);
    // These pointers refer to the strings in `environment`, which must not grow from here on: a
    // reallocation could leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int null_fd = open("/dev/null", O_RDONLY);
    int terminal_slave = -1;
    if (terminal) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        // Without a pseudo-terminal both descriptors are -1, and standard output falls back to the
        // file.
        if (openpty(&terminal_, &terminal_slave, nullptr, nullptr, &size) != 0)
            terminal_ = terminal_slave = -1;
        termios settings{};
        if (controlling && terminal_slave >= 0 && tcgetattr(terminal_slave, &settings) == 0) {
            settings.c_lflag |= TOSTOP;
            tcsetattr(terminal_slave, TCSANOW, &settings);
        }
    }
    controlling = controlling && terminal_slave >= 0;
    pid_ = fork();
    if (pid_ == 0) {
        if (controlling) {
            // Only a session leader without a controlling terminal can acquire one, so setsid has
            // to come before TIOCSCTTY.
            setsid();
            ioctl(terminal_slave, TIOCSCTTY, 0);
        }
        dup2(null_fd, STDIN_FILENO);
        dup2(terminal_slave >= 0 ? terminal_slave : out_fd, STDOUT_FILENO);
        dup2(controlling ? terminal_slave : err_fd, STDERR_FILENO);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            _exit(126);
        // The child starts with no signal blocked, whatever this thread had.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(null_fd);
    close(out_fd);
    close(err_fd);
    // While the parent held this end open, the master would not report a hang-up after the child's
    // exit.
    if (terminal_slave >= 0)
        close(terminal_slave);
}

CliProcess::~CliProcess()
{
    // Once wait() has reaped the child, its pid may belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
    if (terminal_ >= 0)
        close(terminal_);
}

std::string CliProcess::err_so_far() const
{
    return slurp(err_path_);
}

void CliProcess::signal(int sig)
{
    if (pid_ > 0 && !done_)
        kill(pid_, sig);
}

Finished CliProcess::wait(double limit)
{
    Finished result;
    if (pid_ <= 0)
        return result;
    int status = 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Empties the terminal while the child runs, because a full terminal buffer would block its
    // writes. `wait_ms` applies to the first poll only; later ones take just what is already
    // there.
    auto drain = [&](int wait_ms) {
        if (terminal_ < 0)
            return;
        pollfd fd{terminal_, POLLIN, 0};
        char bytes[4096];
        while (poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN)) {
            ssize_t n = read(terminal_, bytes, sizeof bytes);
            if (n <= 0)
                break;
            terminal_out_.append(bytes, static_cast<size_t>(n));
            wait_ms = 0;
        }
    };
    for (;;) {
        drain(0);
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // Output written just before the exit may still be unread, so the last drain waits up
            // to 50 ms for it.
            drain(50);
            break;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) > limit) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(5000);
    }
    done_ = true;
    result.exited = WIFEXITED(status);
    // A child ended by SIGKILL gives exited false and status -1.
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = terminal_ >= 0 ? terminal_out_ : slurp(out_path_);
    // With a controlling terminal this file receives nothing from the program's standard error;
    // that text is in `out`, mixed with standard output.
    result.err = slurp(err_path_);
    return result;
}

Finished run_cli(const std::vector<std::string>& args, const std::string& workdir,
                 const std::vector<std::string>& env, double limit)
{
    CliProcess process(args, workdir, env);
    return process.wait(limit);
}

Finished run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workdir, const std::vector<std::string>& env)
{
    CliProcess process(args, workdir, env, false, program);
    return process.wait();
}

Finished run_cli_on_terminal(const std::vector<std::string>& args, const std::string& workdir,
                             const std::vector<std::string>& env, double limit)
{
    CliProcess process(args, workdir, env, true);
    return process.wait(limit);
}

TempDir::TempDir()
{
    char name[] = "/tmp/tervak-cli-test-XXXXXX";
    // If mkdtemp fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(name))
        path_ = name;
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

bool file_exists(const std::string& path)
{
    // stat follows symbolic links, so a dangling link counts as absent, while a directory counts
    // as existing.
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace clitest
