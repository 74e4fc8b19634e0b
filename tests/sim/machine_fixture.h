// A started simulated machine and a client on its device.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/sim.h"
#include "sim_client.h"

namespace simtest {

class MachineTest : public ::testing::Test {
protected:
    // Short timed steps keep the tests quick.
    static sim::Options quick()
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        options.flash_erase_seconds = 0;
        return options;
    }

    void start(sim::Options options = quick())
    {
        machine = std::make_unique<sim::Machine>(std::move(options));
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        client = std::make_unique<Client>(machine->device());
        ASSERT_TRUE(client->is_open()) << machine->device();
    }

    void TearDown() override
    {
        client.reset();
        machine.reset();
    }

    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<Client> client;
};

}  // namespace simtest
