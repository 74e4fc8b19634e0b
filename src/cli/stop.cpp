#include "cli/stop.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "cli/report.h"

namespace cli {

namespace {

// A repeat within this many seconds is the same delivery.
constexpr double REPEAT_WINDOW = 1.0;

std::atomic<int> first_signal{0};
std::atomic<bool> quitting{false};
bool announce_stop = true;
std::thread watcher;
sigset_t stop_signals;
std::function<std::string(int)> report_fn;  // set before the watcher starts, cleared after it ends

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void stop_at_once(int signal)
{
    if (report_fn)
        write_all(STDOUT_FILENO, report_fn(signal));
    if (announce_stop)
        write_all(STDERR_FILENO, "tervak-cli: stopped at once; the link was not closed\n");
    _exit(128 + signal);
}

void watch()
{
    double first_time = 0;
    for (;;) {
        int sig = 0;
        if (sigwait(&stop_signals, &sig) != 0)
            continue;
        if (quitting.load())
            return;
        const int first = first_signal.load();
        if (first == 0) {
            first_time = now();
            first_signal = sig;
            char text[200];
            std::snprintf(text, sizeof text,
                          "\ntervak-cli: %s: stopping; the current step ends and the link closes "
                          "(the same again after a second stops at once)\n",
                          Report_signalname(sig));
            if (announce_stop)
                write_all(STDERR_FILENO, text);
            continue;
        }
        if (now() - first_time < REPEAT_WINDOW)
            continue;  // the same stop, delivered to the process and to its group
        stop_at_once(first);
    }
}

}  // namespace

void Stop_install(std::function<std::string(int signal)> report, bool announce)
{
    report_fn = std::move(report);
    announce_stop = announce;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    first_signal = 0;
    quitting = false;
    watcher = std::thread(watch);
}

bool Stop_requested()
{
    return first_signal.load() != 0;
}

int Stop_signal()
{
    return first_signal.load();
}

void Stop_remove()
{
    if (!watcher.joinable())
        return;
    quitting = true;
    pthread_kill(watcher.native_handle(), SIGHUP);
    watcher.join();
    report_fn = nullptr;
}

}  // namespace cli
