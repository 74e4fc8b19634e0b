// tervak-cli.exe run as a process by the Windows tests: its standard output
// and error captured through pipes, its exit status, and a stop delivered
// to it as the operator's console does.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace wintest {

struct CliResult {
    DWORD status = 0;
    std::string out;
    std::string err;
};

// A started tervak-cli.exe; wait() collects what it wrote and its status.
class CliProcess {
public:
    // `new_group`: its own process group, which console events can then
    // name alone (GenerateConsoleCtrlEvent with its process id).
    CliProcess(const std::vector<std::string>& args, bool new_group = false);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD id() const { return id_; }
    // Ends the program at once, as a crash or the task manager would.
    void terminate();
    CliResult wait();

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    HANDLE out_ = nullptr;
    HANDLE err_ = nullptr;
    std::string out_text_, err_text_;
    std::thread out_reader_, err_reader_;
};

CliResult run_cli(const std::vector<std::string>& args);

}  // namespace wintest
