/*
 * Runs the command-line program as a child process with standard output and error redirected into
 * two pipes, and gathers both texts and the exit status. One thread per pipe reads from the start,
 * so the child cannot block on a full pipe while the caller does something else. Joining those
 * threads is what makes their strings ready to read without a lock.
 */
#include "cli_process.h"

namespace wintest {

namespace {

void drain(HANDLE pipe, std::string* text)
{
    char bytes[4096];
    DWORD n = 0;
    while (ReadFile(pipe, bytes, sizeof bytes, &n, nullptr) && n > 0)
        text->append(bytes, n);
}

std::string quoted(const std::string& word)
{
    // An empty word is quoted too, or it would vanish from the command line; a"b c becomes "a\"b
    // c".
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string out = "\"";
    for (char ch : word) {
        if (ch == '"')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, bool new_group)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_, &out_write, &inherit, 0) || !CreatePipe(&err_, &err_write, &inherit, 0))
        return;
    // The child inherits the write ends only.
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    std::string command = quoted(TERVAK_CLI_EXE);
    for (const std::string& arg : args)
        command.append(" ").append(quoted(arg));  // not " " + string: a false -Wrestrict of GCC 12
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(TERVAK_CLI_EXE, command.data(), nullptr, nullptr, TRUE,
                       new_group ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &startup, &info)) {
        process_ = info.hProcess;
        id_ = info.dwProcessId;
        CloseHandle(info.hThread);
    }
    // While this process held a write end, the readers would never see the end of their pipe. If
    // the start failed, they now end at once.
    CloseHandle(out_write);
    CloseHandle(err_write);
    out_reader_ = std::thread(drain, out_, &out_text_);
    err_reader_ = std::thread(drain, err_, &err_text_);
}

CliProcess::~CliProcess()
{
    // Still set only if wait() has not run.
    if (process_) {
        TerminateProcess(process_, 99);
        wait();
    }
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    if (out_)
        CloseHandle(out_);
    if (err_)
        CloseHandle(err_);
}

void CliProcess::terminate()
{
    // The handle stays open, so a later wait() can report status 99.
    if (process_)
        TerminateProcess(process_, 99);
}

CliResult CliProcess::wait()
{
    CliResult result;
    // Returns once every inherited copy of the write end is closed, including those of the child's
    // own children.
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    // A second call skips this and returns the same texts with status 0.
    if (process_) {
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &result.status);
        CloseHandle(process_);
        process_ = nullptr;
    }
    // Text mode writes line ends as CR LF; the tests compare with LF.
    for (char ch : out_text_)
        if (ch != '\r')
            result.out += ch;
    for (char ch : err_text_)
        if (ch != '\r')
            result.err += ch;
    return result;
}

CliResult run_cli(const std::vector<std::string>& args)
{
    CliProcess cli(args);
    return cli.wait();
}

}  // namespace wintest
