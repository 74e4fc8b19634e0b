// Child processes of one command, one per machine, each reporting over a
// pipe in lines. The process handling of the platform sits behind this
// small interface (workers_posix.cpp: fork, exec, pipes, poll, waitpid;
// workers_win32.cpp: CreateProcess with an inherited pipe handle, a pipe
// on the worker's standard input that carries the stop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// The file descriptor number at which a worker finds its end of the pipe
// on Linux; on Windows it is the number of the inherited handle.
constexpr int WORKER_FD = 3;

class Workers {
public:
    Workers();
    ~Workers();  // kills and reaps what is still running
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts this program again with `args` (without the program name, the
    // subcommand first; "--worker-fd N" is put after it); its standard
    // output goes nowhere, its standard error stays ours, and it writes its
    // lines to the pipe that N names. Returns the worker's index, or -1 with
    // `error`.
    int start(const std::vector<std::string>& args, std::string* error);

    // Waits at most `timeout_ms` for something to happen, then hands each
    // complete line to `on_line` and each worker that has ended (its pipe
    // closed and the process reaped) to `on_end` with its exit status
    // (-1 when killed by a signal) and a description ("exited with status 1",
    // "killed by signal 9 (SIGKILL)"). A line longer than MAX_LINE is dropped.
    void poll(int timeout_ms, const std::function<void(int index, const std::string& line)>& on_line,
              const std::function<void(int index, int status, const std::string& how)>& on_end);

    // Passes a stop request on (its cause, STOP_...): the worker stops as
    // if it had been asked itself.
    void stop(int index, int cause);
    // Ends the worker at once.
    void kill(int index);
    bool running(int index) const;
    int count() const;

    static constexpr size_t MAX_LINE = 1 << 20;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
