// The ports command on Windows: the COM ports the system knows, from the
// serial devices' map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) and the Ports
// device class of SetupAPI, which gives each its friendly name, maker,
// driver service and, for a USB adapter, vendor:product and serial number.
// With probing, each port is opened for a moment, exclusively and without
// changing anything, to tell whether another program holds it. Windows has
// no port table: each COMn is \\.\COMn.
#include "cli/port_listing.h"

#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/download.h"

namespace cli {

namespace {

struct ComPort {
    std::string com;            // "COM3"
    std::string kernel_device;  // "\Device\Serial0", as the device map names it
    std::string friendly;       // "USB Serial Port (COM3)"
    std::string manufacturer;
    std::string driver;         // the driver's service name
    std::string hardware_id;    // "USB\VID_0403&PID_6001&REV_0600"
    std::string instance_id;    // "FTDIBUS\VID_0403+PID_6001+FT1ABC23A\0000"
    std::string vendor_id, product_id, serial;
    int in_use = -1;            // 1 held by another program, 0 free, -1 not asked or not known
};

std::string utf8(const wchar_t* text, size_t length)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string utf8(const std::wstring& text)
{
    return utf8(text.data(), text.size());
}

std::string upper(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// "COM12" -> 12, for the order of the list; 0 for anything else.
int com_number(const std::string& name)
{
    if (name.size() < 4 || upper(name.substr(0, 3)) != "COM")
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The values of the serial devices' map: kernel device name -> COM name.
void read_device_map(std::map<std::string, ComPort>* ports)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD name_len = 512;
        wchar_t data[256];
        DWORD data_size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, i, name, &name_len, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[data_size / sizeof(wchar_t)] = L'\0';
        const std::string com = upper(utf8(std::wstring(data)));
        if (com_number(com) == 0)
            continue;
        ComPort& port = (*ports)[com];
        port.com = com;
        port.kernel_device = utf8(name, name_len);
    }
    RegCloseKey(key);
}

std::string device_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    wchar_t text[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr))
        return {};
    return utf8(std::wstring(text));  // a multi-string: its first entry
}

// "VID_0403" in an identifier -> "0403".
std::string id_part(const std::string& id, const char* tag)
{
    const size_t at = upper(id).find(tag);
    if (at == std::string::npos || at + 8 > id.size())
        return {};
    return upper(id.substr(at + 4, 4));
}

// The serial number of a USB adapter: the last part of its instance
// identifier, when the system did not make one up (those hold a '&').
std::string usb_serial(const std::string& instance)
{
    const std::string up = upper(instance);
    if (up.rfind("USB\\", 0) != 0)
        return {};
    const size_t slash = instance.rfind('\\');
    const std::string last = slash == std::string::npos ? "" : instance.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : "";
}

void read_port_class(std::map<std::string, ComPort>* ports)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string com = upper(utf8(std::wstring(name)));
        if (com_number(com) == 0)
            continue;  // a printer port (LPT1) shares the class
        ComPort& port = (*ports)[com];
        port.com = com;
        port.friendly = device_property(set, &device, SPDRP_FRIENDLYNAME);
        if (port.friendly.empty())
            port.friendly = device_property(set, &device, SPDRP_DEVICEDESC);
        port.manufacturer = device_property(set, &device, SPDRP_MFG);
        port.driver = device_property(set, &device, SPDRP_SERVICE);
        port.hardware_id = device_property(set, &device, SPDRP_HARDWAREID);
        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr))
            port.instance_id = utf8(std::wstring(instance));
        port.vendor_id = id_part(port.hardware_id, "VID_");
        port.product_id = id_part(port.hardware_id, "PID_");
        port.serial = usb_serial(port.instance_id);
    }
    SetupDiDestroyDeviceInfoList(set);
}

// Opened exclusively for a moment, nothing changed: "access denied" means
// another program holds the port.
int probe_in_use(const std::string& com)
{
    const std::string path = "\\\\.\\" + com;
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? 1 : -1;
}

bool is_usb(const ComPort& port)
{
    const std::string id = upper(port.hardware_id + " " + port.instance_id);
    return id.rfind("USB\\", 0) == 0 || id.find("FTDIBUS\\") != std::string::npos ||
           id.find(" USB\\") != std::string::npos;
}

const char* kind_name(const ComPort& port)
{
    if (is_usb(port))
        return "usb";
    if (upper(port.hardware_id).find("PNP0501") != std::string::npos)
        return "on-board";
    return "other";
}

// One line for the operator: what the port is.
std::string describe(const ComPort& port)
{
    std::string text;
    auto add = [&text](const std::string& part) {
        if (part.empty())
            return;
        if (!text.empty())
            text += ", ";
        text += part;
    };
    add(!port.friendly.empty() ? port.friendly : "serial port " + port.kernel_device);
    if (!port.manufacturer.empty() && port.friendly.find(port.manufacturer) == std::string::npos)
        add(port.manufacturer);
    if (!port.vendor_id.empty() || !port.product_id.empty())
        add("USB " + port.vendor_id + ":" + port.product_id);
    if (!port.serial.empty())
        add("serial " + port.serial);
    if (!port.driver.empty())
        add("driver " + port.driver);
    return text;
}

nlohmann::ordered_json text_or_null(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

const char* in_use_text(const ComPort& port, bool probed)
{
    if (port.in_use == 1)
        return "yes, by another program";
    if (port.in_use == 0)
        return "no";
    return probed ? "not known: the port cannot be opened" : "not asked (--no-probe)";
}

}  // namespace

int run_ports(const PortsArgs& args)
{
    std::map<std::string, ComPort> found;
    read_device_map(&found);
    read_port_class(&found);
    std::vector<ComPort> ports;
    for (auto& [name, port] : found) {
        if (args.probe)
            port.in_use = probe_in_use(port.com);
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const ComPort& a, const ComPort& b) { return com_number(a.com) < com_number(b.com); });

    if (args.json) {
        nlohmann::ordered_json j;
        j["ports"] = nlohmann::ordered_json::array();
        for (const ComPort& port : ports) {
            nlohmann::ordered_json p;
            p["device"] = "\\\\.\\" + port.com;
            p["com"] = port.com;
            p["name"] = text_or_null(port.friendly);
            p["kind"] = kind_name(port);
            p["description"] = describe(port);
            p["kernel_device"] = text_or_null(port.kernel_device);
            p["driver"] = text_or_null(port.driver);
            p["vendor_id"] = text_or_null(port.vendor_id);
            p["product_id"] = text_or_null(port.product_id);
            p["manufacturer"] = text_or_null(port.manufacturer);
            p["serial"] = text_or_null(port.serial);
            p["in_use"] = port.in_use < 0 ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(port.in_use == 1);
            j["ports"].push_back(p);
        }
        std::printf("%s\n", j.dump(2).c_str());
        return EXIT_OK;
    }

    if (ports.empty())
        std::printf("No serial ports found.\n");
    for (const ComPort& port : ports) {
        std::printf("%s  (\\\\.\\%s)\n", port.com.c_str(), port.com.c_str());
        std::printf("    what    %s\n", describe(port).c_str());
        std::printf("    in use  %s\n", in_use_text(port, args.probe));
    }
    std::printf("\nEach COMn is Windows' own \\\\.\\COMn: Windows has no port table.\n");
    return EXIT_OK;
}

}  // namespace cli
