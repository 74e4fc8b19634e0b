// Workers on POSIX: fork and exec of /proc/self/exe, a pipe per worker
// moved to WORKER_FD in the child, poll over the read ends, waitpid.
#include "cli/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

struct Child {
    pid_t pid = -1;
    int fd = -1;          // read end; -1 once closed
    std::string pending;  // bytes after the last line end
    bool dropping = false;  // skipping the rest of an over-long line
    bool reaped = false;
};

std::string exe_path()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) +
               (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "ended";
}

}  // namespace

struct Workers::State {
    std::vector<Child> children;
};

Workers::Workers() : state_(std::make_unique<State>()) {}

Workers::~Workers()
{
    for (Child& child : state_->children) {
        if (child.fd >= 0)
            close(child.fd);
        if (!child.reaped && child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
}

int Workers::start(const std::vector<std::string>& args, std::string* error)
{
    const std::string program = exe_path();
    if (program.empty()) {
        *error = std::string("cannot find this program: ") + std::strerror(errno);
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return -1;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.begin() + (args.empty() ? 1 : 2), {"--worker-fd", std::to_string(WORKER_FD)});
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a worker: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Its own process group: a terminal's Ctrl-C reaches the command
        // alone, which passes the stop on once. A command that dies takes
        // its workers with it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // In a process group of its own the worker is in the background of
        // the terminal: with `stty tostop` a message on standard error would
        // stop it (SIGTTOU) in the middle of a run, its port held and its
        // machine's bus perhaps with it. Ignored, the write just goes out.
        signal(SIGTTOU, SIG_IGN);
        if (dup2(fds[1], WORKER_FD) < 0)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    Child child;
    child.pid = pid;
    child.fd = fds[0];
    state_->children.push_back(std::move(child));
    return static_cast<int>(state_->children.size()) - 1;
}

void Workers::poll(int timeout_ms,
                   const std::function<void(int, const std::string&)>& on_line,
                   const std::function<void(int, int, const std::string&)>& on_end)
{
    std::vector<pollfd> fds;
    std::vector<int> which;
    for (size_t i = 0; i < state_->children.size(); ++i)
        if (state_->children[i].fd >= 0) {
            fds.push_back({state_->children[i].fd, POLLIN, 0});
            which.push_back(static_cast<int>(i));
        }
    if (!fds.empty())
        ::poll(fds.data(), fds.size(), timeout_ms);
    else if (timeout_ms > 0)
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);

    for (size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0)
            continue;
        Child& child = state_->children[static_cast<size_t>(which[k])];
        char bytes[65536];
        const ssize_t n = read(child.fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            close(child.fd);  // a line cut short by the end is dropped
            child.fd = -1;
            child.pending.clear();
            continue;
        }
        size_t from = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            if (bytes[i] != '\n')
                continue;
            if (!child.dropping) {
                child.pending.append(bytes + from, i - from);
                on_line(which[k], child.pending);
            }
            child.pending.clear();
            child.dropping = false;
            from = i + 1;
        }
        if (!child.dropping)
            child.pending.append(bytes + from, static_cast<size_t>(n) - from);
        if (child.pending.size() > MAX_LINE) {
            child.pending.clear();
            child.dropping = true;
        }
    }

    for (size_t i = 0; i < state_->children.size(); ++i) {
        Child& child = state_->children[i];
        if (child.reaped || child.fd >= 0)
            continue;
        int status = 0;
        if (waitpid(child.pid, &status, WNOHANG) != child.pid)
            continue;
        child.reaped = true;
        on_end(static_cast<int>(i), WIFEXITED(status) ? WEXITSTATUS(status) : -1, describe(status));
    }
}

void Workers::stop(int index, int cause)
{
    // The stop causes are the signals' numbers here.
    const Child& child = state_->children[static_cast<size_t>(index)];
    if (!child.reaped && child.pid > 0)
        ::kill(child.pid, cause);
}

void Workers::kill(int index)
{
    const Child& child = state_->children[static_cast<size_t>(index)];
    if (!child.reaped && child.pid > 0)
        ::kill(child.pid, SIGKILL);
}

bool Workers::running(int index) const
{
    return !state_->children[static_cast<size_t>(index)].reaped;
}

int Workers::count() const
{
    return static_cast<int>(state_->children.size());
}

}  // namespace cli
