/*
 * Runs other programs with stdin on /dev/null, either to the end with measurements or in the
 * background. Process_run() forks, reads the child's output to its end if asked to, and then reaps
 * it together with its resource use. For a background child the same work is split up:
 * Background_start() leaves the pipe open, Background_line() reads from it, and Background_stop()
 * signals, reaps and closes. Both ways share exec_child() and decode().
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int decode(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Same convention as the shell: a child killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// In the child: wires stdout/stderr and execs; never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, int out_fd, const std::string& dir,
                             const std::string& errfile)
{
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    // The copy made by dup2() does not inherit close-on-exec, so the pipe survives execvp() as
    // descriptor 1 only.
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    int err_fd = errfile.empty() ? null_fd : open(errfile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit() skips the stdio buffers copied from the parent, which would otherwise be written
    // twice.
    _exit(127);
}

}  // namespace

ProcessRun Process_run(const std::vector<std::string>& argv, bool capture, const std::string& dir,
                       const std::string& errfile)
{
    ProcessRun run;
    int pipe_fd[2] = {-1, -1};
    if (capture && pipe2(pipe_fd, O_CLOEXEC) != 0) return run;
    const double started = now_seconds();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) exec_child(argv, capture ? pipe_fd[1] : -1, dir, errfile);
    if (capture) {
        // While the parent holds the write end, read() would never report the end of output.
        close(pipe_fd[1]);
        char chunk[4096];
        // Reading comes before waiting: a child blocked on a full pipe would never exit.
        for (;;) {
            const ssize_t got = read(pipe_fd[0], chunk, sizeof chunk);
            if (got > 0) run.out.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) break;
        }
        close(pipe_fd[0]);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    run.wall = now_seconds() - started;
    run.status = decode(status);
    run.user = seconds(usage.ru_utime);
    run.sys = seconds(usage.ru_stime);
    run.max_rss_kb = usage.ru_maxrss;
    return run;
}

bool Background_start(const std::vector<std::string>& argv, Background* child, const std::string& errfile)
{
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) exec_child(argv, pipe_fd[1], "", errfile);
    close(pipe_fd[1]);
    child->pid = pid;
    child->out = pipe_fd[0];
    return true;
}

bool Background_line(Background* child, std::string* line, int timeout_ms)
{
    line->clear();
    // Fixed once, so a slow trickle of bytes cannot stretch the timeout.
    const double deadline = now_seconds() + timeout_ms / 1000.0;
    for (;;) {
        const int left = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left <= 0) return false;
        pollfd fd{child->out, POLLIN, 0};
        if (poll(&fd, 1, left) <= 0) continue;
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        const ssize_t got = read(child->out, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

int Background_stop(Background* child, int sig)
{
    // A second stop ends here; kill() with -1 would signal every process it may reach.
    if (child->pid < 0) return -1;
    kill(child->pid, sig);
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {}
    if (child->out >= 0) close(child->out);
    child->pid = -1;
    child->out = -1;
    return decode(status);
}
