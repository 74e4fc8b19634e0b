// tervak-sim: a simulated machine on a pseudo-terminal, for scripts and
// manual trials. Prints the device path first, then a short log.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "sim/arguments.h"
#include "sim/sim.h"

namespace {

constexpr int EXIT_USAGE = 64;

const char* status_text(int status)
{
    static const char* const TEXTS[] = {"no status yet", "erasing",       "programming",
                                        "done",          "fatal error",   "not connected",
                                        "EEPROM erased", "erasing EEPROM"};
    return status >= 0 && status < 8 ? TEXTS[status] : "unknown";
}

// Reports what changed since the last look: station codes and disconnects.
struct Monitor {
    int status[sim::SIM_STATIONS] = {0, 0, 0, 0, 0};
    uint64_t disconnects = 0;

    void look(const sim::Machine& machine)
    {
        for (int s = 0; s < sim::SIM_STATIONS; ++s) {
            const int now = machine.status(s);
            if (now != status[s]) {
                std::printf("%s: status %d (%s)\n", sim::unit_name(s), now, status_text(now));
                status[s] = now;
            }
        }
        const sim::Counters counters = machine.counters();
        if (counters.disconnects != disconnects) {
            std::printf("disconnect frame received\n");
            disconnects = counters.disconnects;
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    sim::Arguments arguments;
    std::string error;
    if (!sim::parse_arguments(std::vector<std::string>(argv + 1, argv + argc), &arguments, &error)) {
        std::fprintf(stderr, "tervak-sim: %s\n%s", error.c_str(), sim::USAGE);
        return EXIT_USAGE;
    }
    if (arguments.help) {
        std::fputs(sim::USAGE, stdout);
        return 0;
    }
    if (arguments.version) {
        std::printf("%s\n", sim::version_text().c_str());
        return 0;
    }

    // A reader that stops after the first line must not end the simulator.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP are taken with sigtimedwait; blocked before the
    // machine's thread exists, so that it inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    sim::Machine machine(arguments.options);
    if (!machine.start(&error)) {
        std::fprintf(stderr, "tervak-sim: cannot start: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", machine.device().c_str());
    std::fflush(stdout);

    Monitor monitor;
    const timespec period{0, 100 * 1000 * 1000};
    int signal_number = -1;
    while (signal_number < 0) {
        signal_number = sigtimedwait(&stop_signals, nullptr, &period);
        monitor.look(machine);
    }

    machine.stop();
    const sim::Counters c = machine.counters();
    std::printf("stopped by signal %d: %llu frames, %llu polls, %llu data, %llu acks, %llu naks, "
                "%llu bad, %llu faults injected\n",
                signal_number, static_cast<unsigned long long>(c.frames),
                static_cast<unsigned long long>(c.polls), static_cast<unsigned long long>(c.data),
                static_cast<unsigned long long>(c.acks), static_cast<unsigned long long>(c.naks),
                static_cast<unsigned long long>(c.bad_frames),
                static_cast<unsigned long long>(c.faults_injected));
    if (!arguments.options.out_dir.empty()) {
        // stop() has written them; writing again reports a failure, if any.
        if (!machine.write_images(arguments.options.out_dir, &error)) {
            std::fprintf(stderr, "tervak-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("images written to %s\n", arguments.options.out_dir.c_str());
    }
    std::fflush(stdout);
    return 0;
}
