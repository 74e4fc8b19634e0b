// Waits for the transmitter to empty, within a time limit. tcdrain() has no
// limit of its own and blocks for ever on a driver whose transmitter never
// reports empty; a one-shot timer aimed at the calling thread interrupts it
// with a signal whose handler does nothing, so the call returns EINTR at
// the limit. After the limit the timer fires every few milliseconds, so a
// signal that came just before the drain began is not the only one. The
// signal is for this thread alone and is delivered, at the latest, on the
// way out of the call that deletes the timer: no later call sees it.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "serial/port_state.h"

namespace {

void on_limit(int) {}

int limit_signal()
{
    static std::once_flag installed;
    static int sig = 0;
    std::call_once(installed, [] {
        sig = SIGRTMIN + 4;
        struct sigaction action {};
        action.sa_handler = on_limit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the drain must come back
        sigaction(sig, &action, nullptr);
    });
    return sig;
}

}  // namespace

bool Plat_drainwithin(int fd, int64_t deadline_ns)
{
    const int sig = limit_signal();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigset_t before;
    pthread_sigmask(SIG_UNBLOCK, &only, &before);

    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = sig;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer;
    bool drained = false;
    int error = 0;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        // No timer to be had: the drain without its limit is all there is.
        drained = tcdrain(fd) == 0;
        error = errno;
    } else {
        itimerspec at {};
        at.it_value.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
        at.it_value.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
        at.it_interval.tv_nsec = 5000000;
        timer_settime(timer, TIMER_ABSTIME, &at, nullptr);
        for (;;) {
            if (Plat_now_ns() >= deadline_ns) {
                error = ETIME;
                break;
            }
            if (tcdrain(fd) == 0) {
                drained = true;
                break;
            }
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        timer_delete(timer);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!drained)
        errno = error;
    return drained;
}
