// The loadable module that reads the per-user port table for tervak-cli.
// Reading the settings store needs QtCore; keeping it in a module loaded by
// the download alone lets `check` and `--help` start without mapping Qt and
// the libraries beneath it. The interface is plain C, versioned by name.
#include <cstddef>
#include <cstring>
#include <string>

#include "ui/settings.h"

// Copies the device path stored for port index `port` into `out` (`size`
// bytes, NUL-terminated, cut short to fit) and returns the path's full
// length; 0 when no path is stored.
extern "C" __attribute__((visibility("default"))) size_t tervak_ports_path_v1(int port, char* out,
                                                                               size_t size)
{
    const std::string path = Settings_portpath(port);
    if (out != nullptr && size > 0) {
        const size_t n = path.size() < size - 1 ? path.size() : size - 1;
        std::memcpy(out, path.data(), n);
        out[n] = '\0';
    }
    return path.size();
}
