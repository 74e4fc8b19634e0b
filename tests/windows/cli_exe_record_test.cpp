// tervak-cli.exe and the plant's shared record under Wine: Wine's odbc32
// hands every ODBC call to the host's unixODBC, so the Windows program
// reaches the same PostgreSQL server and driver as the Linux one
// (with_pg.sh starts the server; with_sim.sh the machine behind COM1). A
// run's rows; the database unreachable, the run queued, then synced once;
// history --machine from the record; a credentials file others can read is
// refused. with_pg.sh checks the rows with psql afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "support/hexgen.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using wintest::CliResult;
using wintest::run_cli;

const wchar_t* const RECORD_KEY = L"Software\\Velmora\\Download\\Record";

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

void set_text(const wchar_t* name, const std::string& value)
{
    const std::wstring data = wide(value);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RECORD_KEY, name, REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

std::string connection(const std::string& socket_dir)
{
    return "Driver={PostgreSQL Unicode};Servername=" + socket_dir + ";Port=5432;Database=plant";
}

// A path of the Linux side as Wine shows it: drive Z: is the root.
std::string windows_path(const std::string& unix_path)
{
    std::string path = "Z:" + unix_path;
    for (char& ch : path)
        if (ch == '/')
            ch = '\\';
    return path;
}

// A credentials file that others can read. (Under Wine a file's access list
// is made from its Unix mode, read by others giving Everyone read access:
// with_pg.sh makes the owner-only file, with chmod 600.)
std::string readable_credentials()
{
    const std::string path = (fs::current_path() / "open.cred").string();
    std::ofstream(path, std::ios::trunc) << "UID=tervak\r\nPWD=" << env("TERVAK_PG_PASSWORD") << "\r\n";
    return path;
}

size_t queued()
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("appdata/Tervak/record-queue", ec))
        n += entry.path().extension() == ".json";
    return n;
}

TEST(CliExeRecord, ARunsRowsThenTheDatabaseUnreachableThenSynced)
{
    const std::string socket_dir = env("TERVAK_PG_SOCKET");
    ASSERT_FALSE(socket_dir.empty()) << "run by with_pg.sh";
    ASSERT_TRUE(tvtest::write_file("RAX.HEX", tvtest::make_hex(tvtest::firmware_image(7, 0x80000, 6000, 3), {})));
    const std::string appdata = (fs::current_path() / "appdata").string();
    SetEnvironmentVariableA("LOCALAPPDATA", appdata.c_str());
    _putenv_s("LOCALAPPDATA", appdata.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, RECORD_KEY);
    set_text(L"Connection", connection(socket_dir));
    ASSERT_FALSE(env("TERVAK_PG_CREDENTIALS").empty());
    set_text(L"Credentials", windows_path(env("TERVAK_PG_CREDENTIALS")));
    std::ofstream rows("ROWS", std::ios::binary | std::ios::trunc);

    // A run's rows.
    CliResult r = run_cli({"download", "--port", "COM1", "--machine", "WIN-1", "--json", "RAX"});
    ASSERT_EQ(r.status, 0u) << r.err;
    json report = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;
    EXPECT_EQ(report["machine"], "WIN-1");
    EXPECT_EQ(report["shared_record"], "sent") << r.err;
    EXPECT_EQ(queued(), 0u);
    rows << report["run_id"].get<std::string>() << "|WIN-1\n";

    // The database unreachable (a server that is not there): the run is the
    // same, it waits in the queue, and the operator is told.
    set_text(L"Connection", connection(socket_dir + "-gone"));
    r = run_cli({"download", "--port", "COM1", "--machine", "WIN-2", "--json", "RAX"});
    ASSERT_EQ(r.status, 0u) << r.err;
    report = json::parse(r.out, nullptr, false);
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["shared_record"], "queued");
    EXPECT_NE(r.err.find("the run is not in the shared record yet: cannot connect"), std::string::npos) << r.err;
    EXPECT_EQ(queued(), 1u);
    rows << report["run_id"].get<std::string>() << "|WIN-2\n";

    // Back: history --sync sends it, once.
    set_text(L"Connection", connection(socket_dir));
    r = run_cli({"history", "--sync"});
    EXPECT_EQ(r.status, 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("1 run sent to the shared record, 0 were there already, 0 still waiting"), std::string::npos)
        << r.out;
    r = run_cli({"history", "--sync"});
    EXPECT_NE(r.out.find("No runs waiting"), std::string::npos) << r.out;
    EXPECT_EQ(queued(), 0u);

    // Which firmware is in machine WIN-2: from the shared record.
    r = run_cli({"history", "--machine", "WIN-2", "--json"});
    EXPECT_EQ(r.status, 0u) << r.err;
    const json listed = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << r.out;
    EXPECT_EQ(listed["source"], "shared record");
    ASSERT_EQ(listed["runs"].size(), 1u);
    EXPECT_EQ(listed["runs"][0]["machine"], "WIN-2");
    EXPECT_EQ(listed["runs"][0]["units"][0]["status_code"], 3);
    EXPECT_EQ(listed["runs"][0]["device"], "\\\\.\\COM1");

    // A credentials file that others can read is not used; its password is never shown.
    set_text(L"Credentials", readable_credentials());
    r = run_cli({"history", "--machine", "WIN-2"});
    EXPECT_NE(r.err.find("is not used: others can read it"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find(env("TERVAK_PG_PASSWORD")), std::string::npos);
    RegDeleteTreeW(HKEY_CURRENT_USER, RECORD_KEY);
}

}  // namespace
