/*
 * Runs one simulated machine inside this process, held from a successful start until the stop, and
 * passes out the device it offers.
 */
#include "cli/simulated.h"

#include <memory>

#include "sim/sim.h"

namespace cli {

namespace {

std::unique_ptr<sim::Machine> machine;

}  // namespace

bool Simulated_start(std::string* device, std::string* error)
{
    sim::Options options;
    options.wire_time = true;
    options.erase_seconds = 0.5;
    options.program_seconds = 0.5;
    machine = std::make_unique<sim::Machine>(options);
    if (!machine->start(error)) {
        // Dropping the failed machine makes a later Simulated_stop do nothing.
        machine.reset();
        return false;
    }
    *device = machine->device();
    return true;
}

void Simulated_stop()
{
    if (machine)
        machine->stop();
    machine.reset();
}

}  // namespace cli
