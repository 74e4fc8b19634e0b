// Fuzz target: any bytes as the per-user settings file. Checked on every
// input: reading never fails; a value reads the same whatever default is
// asked for, unless it is missing or not a number (then the default comes
// back); the port table reader (inih) gives the store and the serial channel
// the same paths, names each entry it could not read by its line, and the
// channel keeps a device path for every port; a value written over a garbage
// file reads back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "invariant.h"
#include "workdir.h"
#include "serial/uart.h"
#include "settings/port_table.h"
#include "settings/settings.h"

namespace {

std::string settings_file;
long generation = 0;

void check(bool ok, const char* what, const char* name)
{
    fuzz_check(ok, what, name);
}

void write_settings(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(settings_file.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(settings_file.c_str());
        std::abort();
    }
    // A new modification time for every input, so that a cached copy of the
    // previous file is never taken for this one.
    ++generation;
    const timespec times[2] = {{generation, 0}, {generation, 0}};
    utimensat(AT_FDCWD, settings_file.c_str(), times, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string root = Fuzz_workdir("settings", false);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    settings_file = Settings_path();
    if (settings_file.rfind(root, 0) != 0) {
        std::fprintf(stderr, "settings outside the fuzzer's directory: %s\n", settings_file.c_str());
        std::abort();
    }
    mkdir((root + "/Velmora").c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_settings(data, size);
    check(Settings_open(), "the store does not open", settings_file.c_str());

    for (const char* name : {"COM", "EEPROM", "RAX", "SEV", "TOL", "VIK", "ZUN", "Ports/COM1"}) {
        const uint32_t a = Settings_read(name, 0x12345678u);
        const uint32_t b = Settings_read(name, 0xFEDCBA98u);
        check(a == b || (a == 0x12345678u && b == 0xFEDCBA98u), "a stored value depends on the default",
              name);
    }

    PortTable table;
    Porttable_read(settings_file, &table);
    for (const std::string& warning : table.warnings)
        check(warning.rfind("line ", 0) == 0, "a warning without its line", warning.c_str());
    for (int port = 0; port < PORTTABLE_PORTS; ++port) {
        check(table.port[port].path.find('\0') == std::string::npos, "a path with a NUL byte", Uart_name(port));
        check(Settings_portpath(port) == table.port[port].path, "the store reads another path",
              Uart_name(port));
    }

    for (int port = 0; port < MAXPORT; ++port)
        Uart_setpath(port, nullptr);
    Settings_applyports();
    for (int port = 0; port < MAXPORT; ++port) {
        const std::string stored = Settings_portpath(port);
        const char* path = Uart_path(port);
        check(path != nullptr && path[0] != '\0', "a port without a device path", Uart_name(port));
        // The channel takes the path as a C string: it ends at a NUL byte.
        const std::string applied = stored.c_str();
        if (!applied.empty())
            check(applied == path, "a stored port path was not applied", Uart_name(port));
    }
    for (int port = 0; port < MAXPORT; ++port)
        Uart_setpath(port, nullptr);

    // Writing over whatever the file holds.
    const int32_t value = size > 0 ? static_cast<int32_t>(data[0]) * 7 - 300 : 5;
    Settings_write("COM", value);
    check(Settings_read("COM", 0xFFFFFFFFu) == static_cast<uint32_t>(value),
          "a written value does not read back", "COM");
    Settings_close();
    return 0;
}
