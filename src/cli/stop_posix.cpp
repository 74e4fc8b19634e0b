// Stop requests on Linux: SIGINT, SIGTERM and SIGHUP are blocked in every
// thread and taken by one watcher thread with sigwait, so no system call of
// the run is interrupted by them.
#include "cli/stop.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "cli/stop_rules.h"

namespace cli {

namespace {

std::atomic<bool> quitting{false};
std::thread watcher;
sigset_t stop_signals;

void watch()
{
    for (;;) {
        int sig = 0;
        if (sigwait(&stop_signals, &sig) != 0)
            continue;
        if (quitting.load())
            return;
        stop_rules::take(sig);
    }
}

}  // namespace

void Stop_install(std::function<std::string(int signal)> report, bool announce)
{
    static_assert(STOP_HANGUP == SIGHUP && STOP_INTERRUPT == SIGINT && STOP_TERMINATE == SIGTERM);
    stop_rules::begin(std::move(report), announce);
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    quitting = false;
    watcher = std::thread(watch);
}

void Stop_remove()
{
    if (!watcher.joinable())
        return;
    quitting = true;
    pthread_kill(watcher.native_handle(), SIGHUP);
    watcher.join();
    stop_rules::end();
}

}  // namespace cli
