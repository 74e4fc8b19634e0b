/*
 * Packs a directory tree into an initramfs, boots it under QEMU and turns the console text and the
 * trace log into a Boot. The constructor lays out the busybox tree and the add_ methods fill it;
 * boot archives it as it stands, so whatever the script needs must be added first. The short boot
 * only prepares a Setup for the long one. Logs and image have fixed names in the work directory,
 * so a second boot overwrites those of the first.
 */
#include "guest.h"

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace guest {

namespace {

// Each name becomes a link to busybox, which picks its applet by the name it was started with. The
// generated /init itself needs sh, mount and reboot from this list.
const char* const APPLETS[] = {"sh",   "mount", "cat",  "sleep", "usleep", "reboot", "echo", "ls",   "stty",
                               "kill", "grep",  "mkdir", "test", "[",     "true",   "false", "head", "sed",
                               "insmod"};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its standard output.
std::string output_of(const std::string& command)
{
    // The exit status is dropped: a command that fails without printing looks the same as one with
    // nothing to say, so callers judge by the output or by the files left behind.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Quotes text as one shell word. A quote inside closes the string, adds an escaped quote and opens
// it again: it's becomes 'it'\''s'.
std::string shell_word(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// "12345@1700000000.123456:serial_write write addr 0x04 val 0x0b"
std::vector<Event> read_trace(const std::string& path)
{
    // The second read|write is a non-capturing group, so the groups are time, direction, address
    // and value. The sample line above gives a Write at address 4 with value 11.
    static const std::regex access(R"(@([0-9]+\.[0-9]+):serial_(read|write) (?:read|write) addr 0x([0-9a-f]+) val 0x([0-9a-f]+))");
    static const std::regex settings(
        R"(@([0-9]+\.[0-9]+):serial_update_parameters baudrate=([0-9]+) parity='?(.)'? data=([0-9]+) stop=([0-9]+))");
    std::vector<Event> events;
    std::ifstream in(path);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, access)) {
            Event e{m[2] == "write" ? Event::Write : Event::Read, std::stod(m[1])};
            e.addr = std::stoi(m[3], nullptr, 16);
            e.value = std::stoi(m[4], nullptr, 16);
            events.push_back(e);
        } else if (std::regex_search(line, m, settings)) {
            Event e{Event::Settings, std::stod(m[1])};
            e.baud = std::stoi(m[2]);
            e.parity = m[3].str()[0];
            e.data = std::stoi(m[4]);
            e.stop = std::stoi(m[5]);
            events.push_back(e);
        }
    }
    return events;
}

// Splits the console text at its "==> NAME" lines. What comes before the first of them is dropped,
// and a name that occurs twice collects both contents.
std::map<std::string, std::string> printed_files(const std::string& console)
{
    std::map<std::string, std::string> files;
    std::istringstream lines(console);
    std::string* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        // The guest's terminal ends lines with CR LF; without this a result would read "0\r\n"
        // instead of "0\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("==> ", 0) == 0) {
            // Creates the entry at once, so an empty file is still present in the map. The pointer
            // stays valid as more names are added, because map nodes do not move.
            current = &files[line.substr(4)];
            continue;
        }
        if (current)
            *current += line + "\n";
    }
    return files;
}

}  // namespace

std::string kernel_image()
{
    glob_t found{};
    std::string newest;
    if (glob("/boot/vmlinuz-*", 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            if (newest.empty() || std::string(found.gl_pathv[i]) > newest)
                newest = found.gl_pathv[i];
    globfree(&found);
    return newest;
}

// root_ is built from work_, which is declared before it and so initialised first. The work
// directory must not hold an earlier tree: creating an applet link that exists throws.
Guest::Guest(std::string work) : work_(std::move(work)), root_(work_ + "/root")
{
    for (const char* dir : {"bin", "proc", "sys", "dev", "tmp", "out", "work"})
        fs::create_directories(root_ + "/" + dir);
    fs::copy_file("/bin/busybox", root_ + "/bin/busybox", fs::copy_options::overwrite_existing);
    for (const char* applet : APPLETS)
        fs::create_symlink("busybox", root_ + "/bin/" + applet);
}

void Guest::copy(const std::string& host, const std::string& path, bool strip)
{
    const std::string target = root_ + path;
    fs::create_directories(fs::path(target).parent_path());
    // Only debugging information is dropped, which keeps the image smaller; the symbol table
    // stays.
    if (strip)
        output_of("strip --strip-debug -o " + shell_word(target) + " " + shell_word(host));
    else
        fs::copy_file(fs::canonical(host), target, fs::copy_options::overwrite_existing);
    // Throws when the target does not exist, which is how a failed strip comes to light.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

void Guest::add_program(const std::string& host, const std::string& path)
{
    copy(host, path, true);
    // "libudev.so.1 => /lib/x86_64-linux-gnu/libudev.so.1 (0x...)" and the
    // loader, "/lib64/ld-linux-x86-64.so.2 (0x...)": each at its own path.
    std::istringstream lines(output_of("ldd " + shell_word(host)));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, arrow, second;
        words >> first >> arrow >> second;
        // A line such as "linux-vdso.so.1 (0x...)" has no arrow and its first word no slash, so it
        // is passed over: the kernel supplies that one.
        const std::string library = arrow == "=>" ? second : first;
        if (library.rfind("/", 0) == 0 && !fs::exists(root_ + library))
            copy(library, library, false);
    }
}

void Guest::add_file(const std::string& path, const std::string& content)
{
    const std::string target = root_ + path;
    fs::create_directories(fs::path(target).parent_path());
    std::ofstream(target, std::ios::binary) << content;
}

bool Guest::add_modules(const std::vector<std::string>& names)
{
    // /boot/vmlinuz-6.1.0-58-amd64: its modules are in /lib/modules/6.1.0-58-amd64.
    const std::string image = kernel_image();
    const std::string version = image.substr(image.find("vmlinuz-") + 8);
    const std::string tree = "/lib/modules/" + version + "/kernel";
    for (const std::string& name : names) {
        // Matches the exact file name NAME.ko, so a compressed module counts as missing. Modules
        // copied before a missing one stay in the tree.
        const std::string found = output_of("find " + shell_word(tree) + " -name " + shell_word(name + ".ko") +
                                            " -print -quit");
        if (found.empty())
            return false;
        copy(found.substr(0, found.find('\n')), "/modules/" + name + ".ko", false);
    }
    return true;
}

Boot Guest::boot(const std::string& script, const std::string& ttyS1, double limit_seconds)
{
    Setup setup;
    // The other overload puts the console's -serial option ahead of these devices, which makes
    // this second one ttyS1.
    setup.devices = {"-serial", ttyS1};
    setup.traces = {"serial_write", "serial_read", "serial_update_parameters"};
    return boot(script, setup, limit_seconds);
}

Boot Guest::boot(const std::string& script, const Setup& setup, double limit_seconds)
{
    const std::string init = root_ + "/init";
    // The newline before the end marker puts it on a line of its own even if the script's last
    // line has none. With -no-reboot, the forced reboot ends QEMU; panic=-1 does the same for a
    // kernel panic, but then without the marker.
    std::ofstream(init) << "#!/bin/sh\n"
                           "mount -t proc proc /proc\n"
                           "mount -t sysfs sys /sys\n"
                           "mount -t devtmpfs dev /dev\n"
                           "export PATH=/bin HOME=/tmp XDG_CONFIG_HOME=/tmp/config XDG_STATE_HOME=/tmp/state\n"
                           "export ASAN_OPTIONS=detect_leaks=0\n"
                           "cd /work\n"
                        << script << "\necho '==> .end'\nreboot -f\n";
    fs::permissions(init, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const std::string image = work_ + "/init.gz";
    // Archived from inside root_ so that names are relative to the guest's root, in the newc
    // format the kernel unpacks. The image lies outside root_ and does not archive itself. As it
    // is written after the cd, work_ has to be an absolute path.
    output_of("cd " + shell_word(root_) + " && find . | cpio -o -H newc --quiet | gzip -1 > " + shell_word(image));

    Boot boot;
    boot.trace_path = work_ + "/trace.log";
    const std::string console_path = work_ + "/console.txt";
    // Otherwise a QEMU that fails to start would leave the previous boot's events to be read as
    // this one's.
    fs::remove(boot.trace_path);
    // No ACPI and no PCI: half the boot under emulation; the UARTs are then
    // the kernel's legacy ports (serial8250), on the platform bus.
    std::vector<std::string> args = {
        "qemu-system-x86_64", "-m", "512", "-display", "none", "-monitor",
        setup.monitor.empty() ? std::string("none") : "unix:" + setup.monitor + ",server=on,wait=off",
        "-no-reboot", "-kernel", kernel_image(), "-initrd", image, "-append",
        std::string("console=ttyS0 quiet loglevel=1 panic=-1 acpi=off mitigations=off") + (setup.pci ? "" : " pci=off"),
        "-serial", "stdio", "-D", boot.trace_path, "-msg", "timestamp=on"};
    args.insert(args.end(), setup.devices.begin(), setup.devices.end());
    for (const std::string& event : setup.traces) {
        args.push_back("-trace");
        args.push_back(event);
    }
    // The pointers lead into the strings of args, which must not change from here until exec.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((work_ + "/qemu.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // With standard input empty, the guest's console takes nothing from the terminal the test runs
    // in.
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicates do not inherit close-on-exec, so QEMU keeps these three and loses the
        // originals.
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A signal mask survives exec; clearing it keeps signals blocked in the test from being
        // blocked in QEMU.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit leaves the parent's buffered output and exit
        // handlers alone.
        _exit(127);
    }
    close(out);
    close(err);
    close(none);
    int status = 0;
    for (;;) {
        // Polls rather than blocks, so that the limit and watch get their turn. watch runs on this
        // thread, and a slow one delays the limit check.
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit_seconds) {
            kill(pid, SIGKILL);
            // Reaps the killed process, so that no zombie remains and the log files are no longer
            // being written.
            waitpid(pid, &status, 0);
            break;
        }
        if (setup.watch)
            setup.watch();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    boot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // QEMU's own messages go last: after a complete run they fall under ".end" and not into a
    // result file.
    boot.console = slurp(console_path) + slurp(work_ + "/qemu.err");
    boot.files = printed_files(boot.console);
    boot.ended = boot.files.count(".end") > 0;

    const std::vector<Event> events = read_trace(boot.trace_path);
    double from = -1, to = -1;
    for (const Event& e : events) {
        // The script's markers are recognised by their odd baud rates, 1800 and 1200. Only the
        // first 1800 counts, and the first 1200 after it.
        if (e.kind == Event::Settings && e.baud == 1800 && from < 0)
            from = e.at;
        else if (e.kind == Event::Settings && e.baud == 1200 && from >= 0 && to < 0)
            to = e.at;
    }
    // Markers at 10.0 and 25.0 keep the events between 10.5 and 24.5; the one-second sleeps in the
    // markers cover the margin. If either is missing, or line settings were not traced, the window
    // stays empty.
    for (const Event& e : events)
        if (from >= 0 && to >= 0 && e.at > from + 0.5 && e.at < to - 0.5)
            boot.window.push_back(e);
    return boot;
}

}  // namespace guest
