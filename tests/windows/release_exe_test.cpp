// tervak-cli.exe under Wine, on the same signed folders as the Linux tests
// (make_fixtures.sh, run by with_release_fixtures.sh in the working
// directory): release verify on every case of the table, checked with the
// system's CNG/BCrypt; the key folders of Windows, the site's checked for
// owner and access list; a download refused by its release before the
// port, and the policy of the registry. The keys are the user's own
// (%APPDATA%\Tervak\keys, trusted while the policy is off): Wine reports
// every file as owned by the user who runs it, so no folder of the prefix
// passes the site's owner check.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "release_cases.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using wintest::CliResult;
using wintest::run_cli;

std::string full(const std::string& relative)
{
    return fs::absolute(fs::path(relative)).string();
}

fs::path known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    fs::path out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr)
        out = fs::path(path) / L"Tervak";
    CoTaskMemFree(path);
    return out;
}

// The user's own key folder holds the keys of `folders` (';'-separated) alone.
void trust_own(const std::string& folders)
{
    const fs::path own = known_folder(FOLDERID_RoamingAppData) / L"keys";
    fs::remove_all(own);
    fs::create_directories(own);
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(';', start), folders.size());
        for (const auto& entry : fs::directory_iterator(folders.substr(start, end - start)))
            fs::copy_file(entry.path(), own / entry.path().filename());
        start = end + 1;
    }
}

// The policy of the registry, on or off.
void policy(bool on)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Velmora\\Download", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD value = 1;
    if (on)
        RegSetValueExW(key, L"RequireRelease", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    else
        RegDeleteValueW(key, L"RequireRelease");
    RegCloseKey(key);
}

TEST(ReleaseExe, EveryCaseOfTheTable)
{
    ASSERT_TRUE(fs::exists("cases/signed/RELEASE.SIG")) << "no fixtures in " << fs::current_path();
    trust_own(full("keys/trusted"));
    for (const auto& c : releasetest::RELEASE_CASES) {
        if (c.policy || (std::string(c.verdict) == "signed" && c.verify_status != 0))
            continue;  // verify asks for a signed and complete release; see the Linux test
        SCOPED_TRACE(c.folder);
        const CliResult run = run_cli({"release", "verify", full(std::string("cases/") + c.folder), "--json"});
        EXPECT_EQ(run.status, static_cast<DWORD>(c.verify_status)) << run.out << run.err;
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        const json& release = report["release"];
        EXPECT_EQ(release["verdict"], c.verdict);
        if (std::string(c.verdict) == "refused") {
            EXPECT_EQ(release["cause"], c.cause);
            EXPECT_EQ(report["problems"][0]["file"], c.file);
        }
        if (std::string(c.verdict) == "signed") {
            EXPECT_EQ(release["signed_by"], "Velmora Service (your own key)");
        }
    }
}

TEST(ReleaseExe, TheKeyFoldersOfWindows)
{
    ASSERT_TRUE(fs::exists("cases/signed/RELEASE.SIG"));
    trust_own(full("keys/trusted"));
    // %ProgramData%\Tervak\keys and %APPDATA%\Tervak\keys, asked of the
    // system; the folder list of old in the environment is not read.
    SetEnvironmentVariableA("TERVAK_KEY_DIRS", full("keys/other").c_str());
    CliResult run = run_cli({"release", "verify", full("cases/signed"), "--json"});
    SetEnvironmentVariableA("TERVAK_KEY_DIRS", nullptr);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["release"]["signed_by"], "Velmora Service (your own key)");
    ASSERT_EQ(report["key_folders"].size(), 2u) << report.dump();
    const std::string program_data = report["key_folders"][0];
    const std::string app_data = report["key_folders"][1];
    EXPECT_NE(program_data.find("ProgramData\\Tervak\\keys"), std::string::npos) << program_data;
    EXPECT_NE(app_data.find("\\AppData\\Roaming\\Tervak\\keys"), std::string::npos) << app_data;

    // The policy on: the user's own folder is not read.
    policy(true);
    run = run_cli({"release", "verify", full("cases/signed"), "--json"});
    policy(false);
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["release"]["cause"], "untrusted-key");
    EXPECT_EQ(report["key_folders"], json::array({program_data})) << report.dump();
}

// The site's folder as Wine gives it: owned by the user who runs the
// prefix, not by Administrators or SYSTEM, so its key is skipped with that
// reason and signs nothing, the policy on or off.
TEST(ReleaseExe, ASiteFolderNotOwnedByTheAdministratorsIsSkipped)
{
    ASSERT_TRUE(fs::exists("cases/signed/RELEASE.SIG"));
    trust_own(full("keys/other"));
    const fs::path site = known_folder(FOLDERID_ProgramData) / L"keys";
    fs::create_directories(site);
    fs::copy_file(full("keys/trusted/Velmora Service.pem"), site / L"Velmora Service.pem",
                  fs::copy_options::overwrite_existing);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "policy on" : "policy off");
        policy(on);
        const CliResult run = run_cli({"release", "verify", full("cases/signed"), "--json"});
        policy(false);
        EXPECT_EQ(run.status, 1u) << run.out << run.err;
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        EXPECT_EQ(report["release"]["cause"], "untrusted-key") << run.out;
        ASSERT_EQ(report["key_problems"].size(), 1u) << report.dump();
        const std::string problem = report["key_problems"][0];
        EXPECT_NE(problem.find("ProgramData\\Tervak\\keys: skipped: is owned by "), std::string::npos) << problem;
        EXPECT_NE(problem.find(", not by Administrators or SYSTEM"), std::string::npos) << problem;
    }
    fs::remove_all(site);
}

// A key file whose point is not on P-256 (made by make_fixtures.sh from
// openssl's key): BCrypt's import refuses it when the keys are loaded, the
// warning names it and says why, and it signs nothing.
TEST(ReleaseExe, AKeyOffTheCurveIsSkippedWithAWarning)
{
    ASSERT_TRUE(fs::exists("cases/names-off-curve/RELEASE.SIG"));
    trust_own(full("keys/off-curve") + ";" + full("keys/trusted"));
    CliResult run = run_cli({"release", "verify", full("cases/signed-nokey")});
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Release 4.12, signed by Velmora Service (your own key)")
        << run.out;
    EXPECT_NE(run.err.find("Off Curve.pem: the key's point is not on the curve P-256"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: key file "), std::string::npos) << run.err;

    run = run_cli({"release", "verify", full("cases/names-off-curve"), "--json"});
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["release"]["cause"], "untrusted-key");
    EXPECT_TRUE(report["release"]["signed_by"].is_null());
    ASSERT_EQ(report["key_problems"].size(), 1u) << report.dump();
}

// A refused download under Wine: the release check before the first frame
// refuses, naming the unit, and the port is never opened (COM8 of the
// test prefix leads nowhere: an attempt would be a port error).
TEST(ReleaseExe, ARefusedDownloadSendsNothing)
{
    ASSERT_TRUE(fs::exists("cases/swapped/RELEASE.SIG"));
    trust_own(full("keys/trusted"));
    const CliResult run = run_cli({"download", "--port", "COM8", "--erase-eeprom", "--json", "--dir",
                                   full("cases/swapped")});
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["outcome"], "file error");
    EXPECT_EQ(report["cause"]["kind"], "release");
    EXPECT_EQ(report["cause"]["unit"], "ZUN");
    EXPECT_EQ(report["release"]["verdict"], "refused");
    EXPECT_EQ(report["release"]["cause"], "unit-differs");
    EXPECT_EQ(report["release"]["signed_by"], "Velmora Service (your own key)");
    EXPECT_EQ(report["eeprom"]["result"], "not started");
    EXPECT_TRUE(report["direction_used"].is_null()) << "the port was opened";
}

// The policy from the registry store of the Windows edition: a plain folder
// is refused, saying what is missing.
TEST(ReleaseExe, ThePolicyOfTheRegistry)
{
    ASSERT_TRUE(fs::exists("cases/plain/RAX.HEX"));
    trust_own(full("keys/trusted"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Velmora\\Download", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExW(key, L"RequireRelease", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    const CliResult run = run_cli({"download", "--port", "COM8", "--json", "--dir", full("cases/plain")});
    RegDeleteValueW(key, L"RequireRelease");
    RegCloseKey(key);
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["release"]["cause"], "policy");
    EXPECT_NE(report["message"].get<std::string>().find("This folder holds no release (no RELEASE.TXT)"),
              std::string::npos);
    // Without the setting, the same folder would go to the port (here a port error).
    const CliResult plain = run_cli({"download", "--port", "COM8", "--json", "--dir", full("cases/plain")});
    EXPECT_EQ(json::parse(plain.out, nullptr, false)["release"]["verdict"], "none") << plain.out;
}

// The site's policy and machine type from HKLM, each refusal before the port
// (COM8 is mapped to nothing). With the policy on, a user's RequireRelease=0
// under HKCU leaves it on, and the user's own key signs nothing: Wine
// reports every file as the user's, so no site key folder passes its owner
// check here, and a signed release is refused as untrusted. With the policy
// off, the site's machine type still refuses a release for another type.
TEST(ReleaseExe, TheSitesPolicyOfHKLM)
{
    ASSERT_TRUE(fs::exists("cases/plain/RAX.HEX"));
    trust_own(full("keys/trusted"));
    const wchar_t* path = L"Software\\Velmora\\Download";
    const DWORD on = 1, off = 0;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path, L"MachineType", REG_SZ, L"M7", 6), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path, L"RequireRelease", REG_DWORD, &off, sizeof off), ERROR_SUCCESS);
    struct Case {
        bool policy;
        const char* folder;
        const char* cause;
        const char* named;
    };
    const Case cases[] = {
        {true, "plain", "policy", "This folder holds no release (no RELEASE.TXT)"},
        {true, "signed", "untrusted-key", "does not trust"},
        {true, "type-m9", "untrusted-key", "does not trust"},
        {false, "type-m9", "machine-type", "is for machine type M9; this station's machines are of type M7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.policy ? " with the policy" : ""));
        if (c.policy)
            ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path, L"RequireRelease", REG_DWORD, &on, sizeof on),
                      ERROR_SUCCESS);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path, L"RequireRelease");
        const CliResult run = run_cli({"download", "--port", "COM8", "--json", "--dir", full(std::string("cases/") + c.folder)});
        EXPECT_EQ(run.status, 1u) << run.out << run.err;
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        EXPECT_EQ(report["release"]["cause"], c.cause);
        EXPECT_NE(report["release"]["reason"].dump().find(c.named), std::string::npos) << report["release"].dump();
        EXPECT_TRUE(report["direction_used"].is_null()) << "the port was opened";
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path, L"RequireRelease");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path, L"MachineType");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, path, L"RequireRelease");
}

}  // namespace
