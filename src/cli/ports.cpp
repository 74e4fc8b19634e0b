#include "cli/ports.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "serial/uart.h"

#ifndef TERVAK_PORTS_MODULE_RELPATH
#error "TERVAK_PORTS_MODULE_RELPATH: where tervak-ports.so is installed, relative to tervak-cli"
#endif

namespace cli {
namespace {

using PortPathFn = size_t (*)(int port, char* out, size_t size);

// The directory of the running program, with a trailing slash; the module is
// looked up from there only, never from the working directory or a search
// path, so it is exactly as trusted as the program itself.
std::string program_dir()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    const std::string exe(buffer, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// Beside the program (the build tree), then where it is installed.
void* open_module(std::string* error)
{
    const std::string dir = program_dir();
    if (dir.empty()) {
        *error = "the program's own directory cannot be found";
        return nullptr;
    }
    for (const std::string& path : {dir + "tervak-ports.so", dir + TERVAK_PORTS_MODULE_RELPATH}) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        const char* reason = dlerror();
        *error = reason ? reason : path + " cannot be loaded";
        return nullptr;
    }
    *error = "the module " + dir + TERVAK_PORTS_MODULE_RELPATH +
             " is missing; reinstall tervak, or give the port as a device path";
    return nullptr;
}

}  // namespace

bool Ports_apply(std::string* error)
{
    // The module stays loaded (a second open returns the same one): the
    // store's objects live until the process ends.
    void* module = open_module(error);
    if (module == nullptr)
        return false;
    const auto port_path = reinterpret_cast<PortPathFn>(dlsym(module, "tervak_ports_path_v1"));
    if (port_path == nullptr) {
        *error = "the module tervak-ports.so does not match this tervak-cli; reinstall tervak";
        return false;
    }
    for (int port = 0; port < MAXPORT; ++port) {
        std::string path(port_path(port, nullptr, 0), '\0');
        if (!path.empty())
            port_path(port, path.data(), path.size() + 1);
        Uart_setpath(port, path.c_str());
    }
    return true;
}

}  // namespace cli
