// tervak-cli.exe under Wine: a complete download through COM1 into
// tervak-sim (the Linux build) on the pseudo-terminal behind it, a stop by
// the console's Ctrl-C in the middle of one, the port list, and port words
// that only Windows takes. The test writes the HEX files and, beside them,
// the images the machine must end up with (EXPECTED/<UNIT>.bin, .base,
// .start); with_sim.sh compares them byte for byte with what tervak-sim
// wrote and checks its log for the disconnect frame.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "support/hexgen.h"
#include "unit_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using wintest::CliResult;
using wintest::run_cli;

struct UnitFile {
    const char* name;
    tvtest::Image image;
    tvtest::HexOptions options;
};

void write_units(const std::vector<UnitFile>& units)
{
    for (const UnitFile& u : units)
        ASSERT_TRUE(wintest::write_unit_files(u.name, u.image, u.options)) << u.name;
}

json parse_report(const CliResult& result)
{
    json report = json::parse(result.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << "not one JSON object:\n" << result.out << "\n" << result.err;
    return report;
}

// The history goes where the test can read it.
void private_history()
{
    const std::string dir = (fs::current_path() / "appdata").string();
    SetEnvironmentVariableA("LOCALAPPDATA", dir.c_str());
    _putenv_s("LOCALAPPDATA", dir.c_str());
}

TEST(CliExe, EraseAndTwoUnitsIntoTheSimulatedMachine)
{
    std::vector<UnitFile> units = {
        {"RAX", tvtest::firmware_image(3, 0x80000, 40 * 1024, 7), {}},
        {"ZUN", tvtest::firmware_image(4, 0x90000, 9 * 1024 + 17, 5, 0x40), {}},
    };
    units[1].options.record_bytes = 20;
    units[1].options.start_segment = 0x1234;
    units[1].options.start_offset = 0xABCD;
    write_units(units);
    private_history();

    const CliResult result = run_cli({"download", "--port", "COM1", "--erase-eeprom", "--json", "RAX", "zun"});
    EXPECT_EQ(result.status, 0u) << result.err;
    const json report = parse_report(result);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_TRUE(report["signal"].is_null());
    EXPECT_EQ(report["port"], "COM1");
    EXPECT_EQ(report["device"], "\\\\.\\COM1");
    EXPECT_EQ(report["simulated"], false);
    ASSERT_TRUE(report["eeprom"].is_object());
    EXPECT_EQ(report["eeprom"]["result"], "succeeded");
    ASSERT_EQ(report["units"].size(), 2u);
    for (size_t i = 0; i < units.size(); ++i) {
        const json& unit = report["units"][i];
        EXPECT_EQ(unit["unit"], units[i].name);
        EXPECT_EQ(unit["result"], "succeeded");
        EXPECT_EQ(unit["bytes"], static_cast<int>(units[i].image.size()));
        EXPECT_EQ(unit["percent"], 100);
        ASSERT_TRUE(unit["sha256"].is_string());
        EXPECT_EQ(unit["sha256"].get<std::string>().size(), 64u);
    }
    EXPECT_EQ(report["statistics"]["frame_timeout_errors"], 0) << report["statistics"].dump();
    // Wine's COM port has no RTS toggle: the direction in force is none,
    // and the one message says why.
    EXPECT_EQ(report["direction"], "auto");
    EXPECT_EQ(report["direction_used"], "none");
    EXPECT_EQ(report["messages"],
              json::array({"tervak-cli: COM1: the driver has no RTS toggle: RTS stays low (direction none), and the "
                           "adapter must switch the RS485 driver by itself"}));

    // One line in the history, with the hashes of the report (with_sim.sh
    // checks them against the files with a hash that is not ours).
    std::ifstream history("appdata/Tervak/history.jsonl");
    std::string line, last;
    int lines = 0;
    while (std::getline(history, line))
        if (!line.empty()) {
            ++lines;
            last = line;
        }
    EXPECT_EQ(lines, 1);
    const json run = json::parse(last, nullptr, false);
    ASSERT_TRUE(run.is_object()) << last;
    EXPECT_EQ(run["outcome"], "success");
    EXPECT_EQ(run["port"], "COM1");
    ASSERT_EQ(run["units"].size(), 2u);
    EXPECT_EQ(run["units"][0]["sha256"], report["units"][0]["sha256"]);
    EXPECT_EQ(run["units"][1]["sha256"], report["units"][1]["sha256"]);
    tvtest::write_file("HASHES", run["units"][0]["sha256"].get<std::string>() + "  RAX.HEX\n" +
                                     run["units"][1]["sha256"].get<std::string>() + "  ZUN.HEX\n");
}

// Several ports at once: one worker process per port (CreateProcess with an
// inherited pipe), their lines gathered into one report. COM1 leads to the
// machine; COM12 to nothing. Runs after the download above, in its
// directory: RAX goes in again, the same image.
TEST(CliExe, TwoPortsOneWorkerEach)
{
    ASSERT_TRUE(fs::exists("RAX.HEX"));
    private_history();
    const CliResult result = run_cli({"download", "--port", "COM1", "--port", "COM12", "--json", "RAX"});
    EXPECT_EQ(result.status, 2u) << result.err;  // the highest of the machines'
    const json report = parse_report(result);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["outcome"], "error");
    EXPECT_EQ(report["interrupted"], false);
    ASSERT_EQ(report["machines"].size(), 2u);
    const json& com1 = report["machines"][0];
    EXPECT_EQ(com1["port"], "COM1");
    EXPECT_EQ(com1["outcome"], "success");
    ASSERT_EQ(com1["units"].size(), 1u);
    EXPECT_EQ(com1["units"][0]["result"], "succeeded");
    EXPECT_EQ(com1["units"][0]["percent"], 100);
    const json& com12 = report["machines"][1];
    EXPECT_EQ(com12["port"], "COM12");
    EXPECT_EQ(com12["outcome"], "port error");
    EXPECT_NE(result.err.find("COM12: tervak-cli: \\\\.\\COM12: "), std::string::npos) << result.err;
}

// Waits until the machine's log (with_sim.sh) shows `text`.
bool wait_for_log(const std::string& text, double seconds)
{
    const char* log = std::getenv("TERVAK_SIM_LOG");
    if (log == nullptr)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (tvtest::read_file(log).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the machine's log (with_sim.sh) shows RAX at work.
bool wait_for_rax(double seconds)
{
    const char* log = std::getenv("TERVAK_SIM_LOG");
    if (log == nullptr)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (tvtest::read_file(log).find("RAX: status 2") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The tervak-cli.exe processes whose parent is `parent`: its workers (the
// system may start helpers of its own beside them).
std::vector<DWORD> workers_of(DWORD parent)
{
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"tervak-cli.exe") == 0)
            children.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

// Every thread of process `pid` suspended: a worker hung as in a driver
// call that never returns; it reads no pipe and handles no stop.
void suspend(DWORD pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            SuspendThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

// The workers are in a job that ends them with the command: one that hangs
// must not outlive it, its COM port held.
TEST(CliExeWorkers, AHungWorkerEndsWithTheCommand)
{
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", tvtest::make_hex(tvtest::firmware_image(7, 0x80000, 20000, 3))));
    private_history();
    wintest::CliProcess cli({"download", "--port", "COM1", "--port", "COM12", "--json", "RAX"});
    ASSERT_TRUE(cli.started());
    // The COM1 worker at work (the machine holds RAX not ready for a while
    // after its first data frame): it runs, so it is in the job.
    ASSERT_TRUE(wait_for_log("RAX: status 1", 60)) << "the machine never saw RAX's first data frame";
    const std::vector<DWORD> workers = workers_of(cli.id());
    ASSERT_FALSE(workers.empty()) << "no worker running";
    std::vector<HANDLE> handles;
    for (DWORD pid : workers) {
        suspend(pid);
        if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))
            handles.push_back(h);
    }
    ASSERT_FALSE(handles.empty());
    cli.terminate();
    for (HANDLE h : handles) {
        const DWORD ended = WaitForSingleObject(h, 10000);
        EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "a hung worker outlived its command";
        if (ended != WAIT_OBJECT_0)
            TerminateProcess(h, 1);  // it holds the pipes that the command's output goes to
        CloseHandle(h);
    }
    cli.wait();
}

int events_seen = 0;
BOOL WINAPI count_event(DWORD)
{
    ++events_seen;
    return TRUE;  // the test itself goes on
}

// A console event raised by GenerateConsoleCtrlEvent, as a console raises
// it for a key: to every process of the console, this one too.
struct StopCase {
    const char* name;
    DWORD event;
    DWORD status;
    const char* signal;
    const char* words;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliExeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliExeStop, ConsoleEventStopsARunningDownload)
{
    const StopCase& c = GetParam();
    write_units({{"RAX", tvtest::firmware_image(5, 0x80000, 48 * 1024, 4), {}}});
    private_history();
    // The console is the terminal that Wine was started on (with_terminal.sh).
    ASSERT_TRUE(SetConsoleCtrlHandler(count_event, TRUE));

    wintest::CliProcess cli({"download", "--port", "COM1", "--erase-eeprom", "--json"});
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(wait_for_rax(60)) << "the download did not reach RAX";
    // To every process of the console (Wine refuses a process group's number).
    ASSERT_TRUE(GenerateConsoleCtrlEvent(c.event, 0)) << GetLastError();
    const CliResult result = cli.wait();
    SetConsoleCtrlHandler(count_event, FALSE);
    EXPECT_EQ(events_seen, 1);  // the event went through the console, to this process too

    EXPECT_EQ(result.status, c.status) << result.err;
    const json report = parse_report(result);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["outcome"], "stopped");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], c.signal);
    EXPECT_EQ(report["stopped_at_once"], false);
    EXPECT_EQ(report["status"], std::string("Stopped by ") + c.words);
    EXPECT_EQ(report["eeprom"]["result"], "succeeded");
    ASSERT_EQ(report["units"].size(), 1u);
    EXPECT_EQ(report["units"][0]["result"], "stopped");
    EXPECT_GT(report["units"][0]["bytes"], 0);
    EXPECT_LT(report["units"][0]["percent"], 100);
    EXPECT_NE(result.err.find(std::string("tervak-cli: ") + c.signal + ": stopping"), std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Events, CliExeStop,
    // Wine's GenerateConsoleCtrlEvent raises Ctrl-C only (CTRL_BREAK_EVENT fails, error 12),
    // so Ctrl-Break (status 149, "SIGBREAK") and a closing window cannot be raised here.
    ::testing::Values(StopCase{"CtrlC", CTRL_C_EVENT, 130, "SIGINT", "Ctrl-C (SIGINT)"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Port words and the port list need no machine.
TEST(CliExePorts, ListsComOneWithItsName)
{
    // Without probing: under Wine a COM name above COM8 may lead to /dev/ttyS0,
    // the console here, and no test opens that.
    const CliResult text = run_cli({"ports", "--no-probe"});
    EXPECT_EQ(text.status, 0u) << text.err;
    EXPECT_NE(text.out.find("COM1  (\\\\.\\COM1)\n    what    "), std::string::npos) << text.out;

    const CliResult listed = run_cli({"ports", "--json", "--no-probe"});
    EXPECT_EQ(listed.status, 0u) << listed.err;
    const json report = parse_report(listed);
    ASSERT_TRUE(report["ports"].is_array());
    const json* com1 = nullptr;
    for (const json& port : report["ports"])
        if (port["com"] == "COM1")
            com1 = &port;
    ASSERT_NE(com1, nullptr) << listed.out;
    EXPECT_EQ((*com1)["device"], "\\\\.\\COM1");
    ASSERT_TRUE((*com1)["description"].is_string());
    EXPECT_FALSE((*com1)["description"].get<std::string>().empty());
    EXPECT_TRUE((*com1)["in_use"].is_null());  // not asked
}

TEST(CliExePorts, PortWordsOfWindows)
{
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", tvtest::make_hex(tvtest::firmware_image(6, 0x80000, 512, 1))));
    private_history();
    struct Case {
        std::vector<std::string> args;
        DWORD status;
        const char* in_err;  // on standard error
    };
    const Case cases[] = {
        // Taken by the parser, refused by the system: no such port. (Not
        // COM9 nor COM256: Wine may give either to /dev/ttyS0.)
        {{"download", "--port", "COM12", "RAX"}, 2, "COM12"},
        {{"download", "--port", "com200", "RAX"}, 2, "COM200"},
        {{"download", "--port", "\\\\.\\COM77", "RAX"}, 2, "COM77"},
        {{"download", "--port", "COM257", "RAX"}, 64, "unknown port 'COM257': use COM1..COM256"},
        {{"download", "--port", "COM012", "RAX"}, 64, "unknown port 'COM012'"},
        {{"download", "--port", "/dev/ttyUSB0", "RAX"}, 64, "unknown port '/dev/ttyUSB0'"},
        {{"download", "--simulate", "RAX"}, 64, "--simulate is not available on Windows"},
    };
    for (const Case& c : cases) {
        const CliResult result = run_cli(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[2] << "\n" << result.err;
        EXPECT_NE(result.err.find(c.in_err), std::string::npos) << c.args[2] << "\n" << result.err;
    }
    // The report names the port as given, and the device it stands for.
    const CliResult json_run = run_cli({"download", "--port", "COM12", "--json", "RAX"});
    EXPECT_EQ(json_run.status, 2u);
    const json report = parse_report(json_run);
    EXPECT_EQ(report["outcome"], "port error");
    EXPECT_EQ(report["port"], "COM12");
    EXPECT_EQ(report["device"], "\\\\.\\COM12");
    ASSERT_FALSE(report["messages"].empty());
    EXPECT_NE(report["messages"][0].get<std::string>().find("COM12"), std::string::npos)
        << report["messages"].dump();
}

}  // namespace
