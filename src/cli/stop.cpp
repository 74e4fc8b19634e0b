#include "cli/stop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace cli {

namespace {

std::atomic<bool> requested{false};
std::atomic<bool> quitting{false};
std::thread watcher;
sigset_t stop_signals;

void write_err(const char* text, size_t length)
{
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

void watch()
{
    for (;;) {
        int sig = 0;
        if (sigwait(&stop_signals, &sig) != 0)
            continue;
        if (quitting.load())
            return;
        if (requested.exchange(true)) {
            static const char now[] = "\ntervak-cli: stopped at once\n";
            write_err(now, sizeof now - 1);
            _exit(1);
        }
        static const char text[] =
            "\ntervak-cli: stopping, closing the link (press Ctrl-C again to quit at once)\n";
        write_err(text, sizeof text - 1);
    }
}

}  // namespace

void Stop_install()
{
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    requested = false;
    quitting = false;
    watcher = std::thread(watch);
}

bool Stop_requested()
{
    return requested.load();
}

void Stop_remove()
{
    if (!watcher.joinable())
        return;
    quitting = true;
    pthread_kill(watcher.native_handle(), SIGHUP);
    watcher.join();
}

}  // namespace cli
