// What the port buttons tell about their devices on Windows: the COM ports
// that the system knows (QueryDosDevice), and whether a button's port is one.
#include "dialog/port_choices.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "serial/platform.h"
#include "base/utf.h"

namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";

// "COM5" for "\\.\COM5" (or for "COM5"), else "".
std::string DosName(const std::string& path)
{
    std::string name = path.rfind(kDevicePrefix, 0) == 0 ? path.substr(4) : path;
    return name.rfind("COM", 0) == 0 ? name : std::string();
}

// What the system maps a DOS device name to ("\Device\Serial0"), or "".
std::string Target(const std::string& name)
{
    wchar_t target[512] = {};
    if (name.empty() || QueryDosDeviceW(Widen(name).c_str(), target, 512) == 0)
        return {};
    return Narrow(target);
}

// The COM ports the system knows, in the order of their numbers.
std::vector<std::string> KnownPorts()
{
    std::vector<wchar_t> names(65536);
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    std::vector<std::string> ports;
    for (DWORD at = 0; at < length && names[at] != L'\0';) {
        const std::wstring name(&names[at]);
        at += static_cast<DWORD>(name.size()) + 1;
        if (name.rfind(L"COM", 0) == 0 && name.size() > 3 &&
            std::all_of(name.begin() + 3, name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            ports.push_back(Narrow(name));
    }
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    return ports;
}

}  // namespace

std::vector<std::string> PortTips(const std::vector<std::string>& paths)
{
    std::vector<std::string> tips;
    for (const std::string& path : paths) {
        const std::string target = Target(DosName(path));
        tips.push_back(path + "\n" + (target.empty() ? "not present" : target + ", present"));
    }
    return tips;
}

std::vector<TPortChoice> PortChoices(const std::string& current_path)
{
    std::vector<TPortChoice> choices;
    const std::string current = DosName(current_path);
    for (const std::string& name : KnownPorts())
        choices.push_back({kDevicePrefix + name, name + " (" + Target(name) + ")", name == current});
    return choices;
}

std::string PortDefaultDevice(int port)
{
    char path[64] = {};
    Plat_defaultpath(port, path, sizeof path);
    return path;
}
