#include "soak/soak_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "link/link.h"
#include "loader/load.h"
#include "serial/event.h"
#include "serial/uart.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// The run's operator: goes on until the deadline, then asks to stop, as
// Exit in the dialog does.
struct Operator {
    Clock::time_point deadline;
    bool stopped = false;
    std::vector<std::string> messages;
    // Pulls the adapter out when the plan says so.
    sim::Machine* machine = nullptr;
    Clock::time_point hangup_at;
    bool pulled = false;
};
Operator* the_operator = nullptr;

int go_on()
{
    Operator& op = *the_operator;
    if (op.machine != nullptr && !op.pulled && Clock::now() >= op.hangup_at) {
        op.machine->hangup();
        op.pulled = true;
    }
    if (Clock::now() < the_operator->deadline)
        return 1;
    the_operator->stopped = true;
    return 0;
}

void take_message(const char* caption, const char* text)
{
    if (the_operator != nullptr)
        the_operator->messages.push_back(std::string(caption) + ": " + text);
}

std::string unit_file(const std::string& dir, int station)
{
    return dir + "/" + sim::unit_name(station) + ".HEX";
}

uint32_t start_address(const UnitPlan& u)
{
    return u.hex.start_record ? (static_cast<uint32_t>(u.hex.start_segment) << 16 | u.hex.start_offset)
                              : 0;
}

// Why the step of `station` ended with 0, and whether the plan explains it.
bool explain(const Plan& plan, int station, bool stopped, std::string* reason)
{
    const sim::Options& o = plan.options;
    const uint8_t status = station_status[station];
    if (Uart_failtext()[0] != '\0') {
        *reason = "port failure";
        return plan.hangup_seconds > 0;
    }
    if (stopped) {
        *reason = "stopped at the run's time limit";
        return plan.may_poll_forever;
    }
    if (load_state == LINK_FATAL) {
        *reason = "link fatal";
        return plan.may_turn_fatal || o.silent_stations.count(station) > 0;
    }
    if (status == STATUS_FATAL) {
        *reason = "station reported fatal";
        return o.fatal_after.count(station) > 0;
    }
    if (status == STATUS_NOT_CONNECTED) {
        *reason = "station not connected";
        return o.absent.count(station) > 0;
    }
    *reason = "status " + std::to_string(status) + ", link state " + std::to_string(load_state);
    return false;
}

}  // namespace

RunReport run_plan(const Plan& plan, const std::string& workdir)
{
    RunReport report;
    std::ostringstream broken;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok && broken.tellp() == 0)
            broken << what;
    };

    const std::string dir = workdir + "/seed-" + std::to_string(plan.seed);
    std::filesystem::create_directories(dir);
    for (const UnitPlan& u : plan.units)
        if (!tvtest::write_file(unit_file(dir, u.station), tvtest::make_hex(u.image, u.hex))) {
            report.broken = "cannot write " + unit_file(dir, u.station);
            return report;
        }

    sim::Machine machine(plan.options);
    std::string error;
    if (!machine.start(&error)) {
        report.broken = "the simulated machine does not start: " + error;
        return report;
    }
    Uart_setpath(0, machine.device().c_str());
    // The run's working directory is the units' one, as for the operator:
    // any diagnostic file would land beside the unit files.
    const std::filesystem::path previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    // A run that ends on its own comes well within `bound`; a plan that can
    // only end by the operator's stop gets a short deadline of its own.
    const double bound = 8.0 + 3.0 * plan.fault_seconds;
    Operator op;
    const auto started = Clock::now();
    const double limit = plan.may_poll_forever ? 2.0 + plan.fault_seconds : bound + 10.0;
    op.deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    if (plan.hangup_seconds > 0) {
        op.machine = &machine;
        op.hangup_at = started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(plan.hangup_seconds));
    }
    the_operator = &op;
    Load_setnotify(take_message);
    Uart_setnotify(take_message);

    std::vector<int> done;  // stations whose step returned 1
    int failed_station = -1;
    const int opened = Load_open(0, go_on);
    check(opened == 1, std::string("the port does not open: ") + Uart_openerror());
    bool ok = opened == 1;
    if (ok && plan.erase) {
        ok = Load_erase() != 0;
        if (!ok) {
            failed_station = 0;
            report.failed_step = "erase";
        }
    }
    for (const UnitPlan& u : plan.units) {
        if (!ok)
            break;
        ok = Load_unit(u.station, unit_file(dir, u.station).c_str()) != 0;
        if (ok) {
            done.push_back(u.station);
        } else {
            failed_station = u.station;
            report.failed_step = sim::unit_name(u.station);
        }
    }
    bool explained = true;
    if (failed_station >= 0)
        explained = explain(plan, failed_station, op.stopped, &report.reason);
    Load_close();
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report.success = ok;
    const bool port_failed = Uart_failtext()[0] != '\0';

    // Nothing is lost and nothing is left open.
    check(pool_fifo.count == NBUFFERS,
          "after the run the pool holds " + std::to_string(pool_fifo.count) + " buffers");
    for (const Fifo& fifo : txfifo)
        check(fifo.count == 0, "a transmit FIFO still holds a buffer after the run");
    check(Link_state() == LINK_CLOSED, "the link is not closed after the run");
    check(event_count == 0, "events are left registered after the run");
    if (port_failed) {
        check(op.pulled, std::string("port failure without a pulled adapter: ") + Uart_failtext());
        check(!op.messages.empty() && op.messages[0].rfind("Serial port error: COM1 (", 0) == 0,
              "a port failure without the port and the system's reason");
    } else {
        check(op.messages.empty(), "unexpected message: " + (op.messages.empty() ? "" : op.messages[0]));
    }

    // The run ends by itself, within its bound, or fails as the plan explains.
    check(report.seconds <= (plan.may_poll_forever ? limit + 5.0 : bound),
          "the run took " + std::to_string(report.seconds) + " s");
    report.unexplained = !ok && (!plan.hard() || !explained);
    if (!plan.hard())
        check(ok, "a run without a hard fault failed at " + report.failed_step + " (" + report.reason + ")");
    else if (!ok)
        check(explained, "the failure at " + report.failed_step + " (" + report.reason +
                             ") is not explained by the plan");

    // The run wrote no file and touched none: the directory holds the unit
    // files alone, each as it was written (good files leave no diagnostics).
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++entries;
        const std::string name = entry.path().filename().string();
        const auto u = std::find_if(plan.units.begin(), plan.units.end(), [&](const UnitPlan& p) {
            return name == std::string(sim::unit_name(p.station)) + ".HEX";
        });
        check(u != plan.units.end(), "the run left a file behind: " + name);
        if (u != plan.units.end())
            check(tvtest::read_file(entry.path().string()) == tvtest::make_hex(u->image, u->hex),
                  name + " changed during the run");
    }
    check(entries == plan.units.size(), "a unit file went missing during the run");

    // What the machine received: every unit reported done holds its file
    // byte for byte; units after a failure were not touched.
    bool after_failure = !ok && report.failed_step == "erase";
    for (const UnitPlan& u : plan.units) {
        const sim::Image image = machine.image(u.station);
        const std::string name = sim::unit_name(u.station);
        if (std::find(done.begin(), done.end(), u.station) != done.end()) {
            check(image.bytes == u.image, name + " reported done but its image differs from its file");
            check(image.ended && image.start_address == start_address(u),
                  name + " reported done without its end frame");
        } else if (after_failure) {
            check(image.data_frames == 0 && !image.ended, name + " was downloaded after a failed step");
        }
        if (u.station == failed_station && report.failed_step != "erase")
            after_failure = true;
    }
    if (ok && plan.erase)
        check(machine.counters().erases >= 1, "the erase succeeded without an erase frame");

    // A run whose link connected ends with one disconnect frame, and only then.
    const bool connected = ok && !op.pulled && (plan.erase || !plan.units.empty());
    uint64_t disconnects = machine.counters().disconnects;
    for (int i = 0; connected && disconnects == 0 && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        disconnects = machine.counters().disconnects;
    }
    check(disconnects <= 1, "more than one disconnect frame");
    if (connected)
        check(disconnects == 1, "a successful run ended without its disconnect frame");
    if (!plan.erase && plan.units.empty() && !op.pulled)
        check(disconnects == 0, "a run that never connected sent a disconnect frame");

    // The port was released: it opens again at once; after the adapter was
    // pulled out, a new one opens.
    sim::Options spare_options;
    sim::Machine spare(spare_options);
    if (op.pulled) {
        check(spare.start(&error), "the spare machine does not start: " + error);
        Uart_setpath(0, spare.device().c_str());
    }
    check(Load_open(0, nullptr) == 1, std::string("the port does not open again: ") + Uart_openerror());
    Load_close();
    check(pool_fifo.count == NBUFFERS && Link_state() == LINK_CLOSED, "the second open lost a buffer");
    spare.stop();

    const sim::Counters counters = machine.counters();
    report.faults_injected = counters.faults_injected;
    report.frames = counters.frames;
    machine.stop();
    the_operator = nullptr;
    Load_setnotify(nullptr);
    Uart_setnotify(nullptr);
    Uart_setpath(0, nullptr);
    std::filesystem::current_path(previous_dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    report.broken = broken.str();
    return report;
}

}  // namespace soak
