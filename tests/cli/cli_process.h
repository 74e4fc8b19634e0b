// Runs the built tervak-cli as a child process with its output in files,
// in a chosen working directory and with extra environment variables.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct Finished {
    bool exited = false;   // false: killed by a signal or by the time limit
    int status = -1;       // exit status when exited
    std::string out;       // standard output
    std::string err;       // standard error
};

class CliProcess {
public:
    // `env` entries are "NAME=value", added to (or replacing) this process's.
    // With `terminal`, standard output is a pseudo-terminal read by `wait`.
    // `program` replaces the built tervak-cli when given. With `controlling`
    // (and `terminal`), standard error goes to that terminal too, and it is
    // the program's controlling terminal, the program in its foreground,
    // with `stty tostop` set: a process in its background that writes to it
    // is stopped by SIGTTOU.
    CliProcess(std::vector<std::string> args, std::string workdir, std::vector<std::string> env,
               bool terminal = false, std::string program = {}, bool controlling = false);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // What the program has written to standard error so far.
    std::string err_so_far() const;
    void signal(int sig);
    // Waits at most `limit` seconds (a bound that only catches a hang), then kills.
    Finished wait(double limit = 120);

private:
    pid_t pid_ = -1;
    std::string out_path_;
    std::string err_path_;
    bool done_ = false;
    int terminal_ = -1;  // master side of the output terminal
    std::string terminal_out_;
};

// Starts, waits, returns.
Finished run_cli(const std::vector<std::string>& args, const std::string& workdir,
                 const std::vector<std::string>& env = {}, double limit = 120);
// The same with another copy of the program.
Finished run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workdir, const std::vector<std::string>& env = {});
// The built tervak-cli.
const std::string& cli_program();
// The same with standard output on a terminal.
Finished run_cli_on_terminal(const std::vector<std::string>& args, const std::string& workdir,
                             const std::vector<std::string>& env = {}, double limit = 120);

// A fresh private directory, removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool file_exists(const std::string& path);

}  // namespace clitest
