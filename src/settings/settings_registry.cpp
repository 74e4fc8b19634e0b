// The settings store of the Windows edition: the per-user registry key
// HKEY_CURRENT_USER\Software\Velmora\Download, opened on first use (or by
// Settings_open) and kept open until Settings_close. Numbers are REG_DWORD
// values, the firmware folder a REG_SZ. A port stands for \\.\COMn on
// Windows, so there is no port table: no port paths are kept or applied.
#include "settings/settings.h"
#include "settings/site.h"

#include <windows.h>

#include <cwchar>

#include "base/utf.h"

namespace {

constexpr const wchar_t* kKeyPath = L"Software\\Velmora\\Download";

// The open key; null when it was never opened, or could not be opened.
HKEY settings_key = nullptr;
// Whether an open was tried since the last close; a failed open is not
// retried, so that every read gives its default as with a missing key.
bool settings_tried = false;

void EnsureOpen()
{
    if (!settings_tried)
        Settings_open();
}

std::wstring ValueName(const char* name)
{
    return Widen(name ? name : "");
}

}  // namespace

std::string Settings_path()
{
    return "HKEY_CURRENT_USER\\" + Narrow(kKeyPath);
}

bool Settings_open()
{
    Settings_close();
    settings_tried = true;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    settings_key = key;
    return true;
}

void Settings_close()
{
    if (settings_key)
        RegCloseKey(settings_key);
    settings_key = nullptr;
    settings_tried = false;
}

uint32_t Settings_read(const char* name, uint32_t def)
{
    EnsureOpen();
    if (!settings_key)
        return def;
    // Four bytes whatever the value's type; longer data read as the default.
    uint32_t value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(settings_key, ValueName(name).c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return def;
    return value;
}

void Settings_write(const char* name, int32_t value)
{
    EnsureOpen();
    if (!settings_key)
        return;
    const DWORD data = static_cast<DWORD>(value);
    RegSetValueExW(settings_key, ValueName(name).c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&data), sizeof data);
}

std::string Settings_readpath(const char* name)
{
    EnsureOpen();
    if (!settings_key)
        return {};
    const std::wstring value_name = ValueName(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(settings_key, value_name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(settings_key, value_name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // The stored string may or may not end with its terminating zero.
    text.resize(got / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return Narrow(text);
}

void Settings_writepath(const char* name, const std::string& path)
{
    EnsureOpen();
    if (!settings_key)
        return;
    const std::wstring text = Widen(path);
    RegSetValueExW(settings_key, ValueName(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::string Settings_portpath(int)
{
    return {};
}

void Settings_writeportpath(int, const std::string&)
{
}

void Settings_applyports()
{
}

// The site's settings: the computer's key, then the user's (settings/site.h).
namespace {

// Where a value is, for warnings: "HKEY_LOCAL_MACHINE\Software\...\Record Timeout".
std::string Where(const char* root_name, const wchar_t* subkey, const wchar_t* name)
{
    return std::string(root_name) + "\\" + Narrow(subkey) + " " + Narrow(name);
}

// The value's type, or false when there is none. A value of another type
// than the setting's is named in `warnings` and not used: four bytes of a
// string "0" read as a number are 0x30, not 0.
bool HasType(HKEY root, const char* root_name, const wchar_t* subkey, const wchar_t* name,
             bool text, std::vector<std::string>* warnings)
{
    DWORD type = 0;
    if (RegGetValueW(root, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return false;
    if (text ? (type == REG_SZ || type == REG_EXPAND_SZ) : type == REG_DWORD)
        return true;
    warnings->push_back(Where(root_name, subkey, name) + " is not used: it must be a " +
                        (text ? "string (REG_SZ)" : "number (REG_DWORD)"));
    return false;
}

bool ReadDword(HKEY root, const char* root_name, const wchar_t* subkey, const wchar_t* name,
               DWORD* value, std::vector<std::string>* warnings)
{
    if (!HasType(root, root_name, subkey, name, false, warnings))
        return false;
    DWORD size = sizeof *value;
    DWORD type = 0;
    return RegGetValueW(root, subkey, name, RRF_RT_REG_DWORD, &type, value, &size) == ERROR_SUCCESS;
}

bool ReadText(HKEY root, const char* root_name, const wchar_t* subkey, const wchar_t* name,
              std::string* text, std::vector<std::string>* warnings)
{
    if (!HasType(root, root_name, subkey, name, true, warnings))
        return false;
    DWORD size = 0;
    // RRF_RT_REG_EXPAND_SZ with expansion: "%LOCALAPPDATA%\Tervak\record.cred".
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD type = 0;
    if (RegGetValueW(root, subkey, name, flags, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, subkey, name, flags, &type, value.data(), &size) != ERROR_SUCCESS)
        return false;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (type == REG_EXPAND_SZ) {
        const DWORD need = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::wstring expanded(need, L'\0');
        if (need > 0 && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), need) == need) {
            expanded.resize(need - 1);
            value = expanded;
        }
    }
    *text = Narrow(value);
    return true;
}

void ReadSite(HKEY root, const char* root_name, SiteSettings* site)
{
    const std::wstring record_key = std::wstring(kKeyPath) + L"\\Record";
    const bool computer = root == HKEY_LOCAL_MACHINE;
    std::vector<std::string>* warnings = &site->warnings;
    DWORD number = 0;
    // Where the computer turns these on, a user's 0 leaves them on.
    if (ReadDword(root, root_name, kKeyPath, L"RequireRelease", &number, warnings) && number != 0)
        site->require_release = true;
    if (ReadDword(root, root_name, kKeyPath, L"MachineRequired", &number, warnings) && number != 0)
        site->machine_required = true;
    std::string text;
    // The computer's alone: a user's value is not read.
    if (computer && ReadDword(root, root_name, kKeyPath, L"EraseEepromAtStart", &number, warnings))
        site->erase_eeprom_at_start = number != 0;
    if (computer && ReadText(root, root_name, kKeyPath, L"MachineType", &text, warnings))
        site->machine_type = text;
    if (ReadText(root, root_name, record_key.c_str(), L"Connection", &text, warnings))
        site->record.connection = text;
    if (ReadText(root, root_name, record_key.c_str(), L"Credentials", &text, warnings))
        site->record.credentials = text;
    if (ReadDword(root, root_name, record_key.c_str(), L"Timeout", &number, warnings)) {
        if (number >= 1 && number <= static_cast<DWORD>(record::SHARED_TIMEOUT_MAX))
            site->record.timeout = static_cast<int>(number);
        else
            site->warnings.push_back(Where(root_name, record_key.c_str(), L"Timeout") +
                                     " is no number of seconds from 1 to 300: " +
                                     std::to_string(number));
    }
}

}  // namespace

SiteSettings Site_load()
{
    SiteSettings site;
    ReadSite(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", &site);
    ReadSite(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", &site);
    return site;
}
