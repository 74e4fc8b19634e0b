#include "cli/stop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/report.h"
#include "cli/stop_rules.h"
#include "serial/uart.h"

namespace cli {

namespace {

// A repeat within this many seconds is the same delivery.
constexpr double REPEAT_WINDOW = 1.0;

std::atomic<int> first_cause{0};
std::atomic<bool> watching{false};
std::atomic<int> early_cause{0};  // a request made before the watching began
bool announce_stop = true;
std::mutex rules_lock;  // requests may come from two threads on Windows
std::chrono::steady_clock::time_point first_time;
std::function<std::string(int)> report_fn;  // set before watching starts, cleared after it ends

void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const auto n = write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void stop_at_once(int cause)
{
    // The link is not closed: at least the bus is let go of at once.
    Uart_quiet();
    if (report_fn)
        write_all(1, report_fn(cause));
    if (announce_stop)
        write_all(2, "tervak-cli: stopped at once; the link was not closed\n");
    _exit(128 + cause);
}

}  // namespace

namespace stop_rules {

void begin(std::function<std::string(int)> report, bool announce)
{
    report_fn = std::move(report);
    announce_stop = announce;
    first_cause = 0;
    watching = true;
    if (const int early = early_cause.exchange(0); early != 0)
        take(early);
}

void take(int cause)
{
    std::lock_guard<std::mutex> hold(rules_lock);
    if (!watching.load())
        return;
    const auto now = std::chrono::steady_clock::now();
    const int first = first_cause.load();
    if (first == 0) {
        first_time = now;
        first_cause = cause;
        char text[200];
        std::snprintf(text, sizeof text,
                      "\ntervak-cli: %s: stopping; the current step ends and the link closes "
                      "(the same again after a second stops at once)\n",
                      Report_signalname(cause));
        if (announce_stop)
            write_all(2, text);
        return;
    }
    if (std::chrono::duration<double>(now - first_time).count() < REPEAT_WINDOW)
        return;  // the same stop, delivered to the process and to its group
    stop_at_once(first);
}

void end()
{
    std::lock_guard<std::mutex> hold(rules_lock);
    watching = false;
    report_fn = nullptr;
}

bool active()
{
    return watching.load();
}

}  // namespace stop_rules

bool Stop_requested()
{
    return first_cause.load() != 0;
}

int Stop_signal()
{
    return first_cause.load();
}

void Stop_request(int cause)
{
    if (!stop_rules::active())
        early_cause = cause;
    stop_rules::take(cause);
}

}  // namespace cli
