// One processor unit of the simulated machine: how it answers the frames
// addressed to its station, and what it has received.
#pragma once

#include <cstdint>

#include "link/link.h"
#include "loader/load.h"
#include "sim/sim.h"

namespace sim {

struct UnitConfig {
    bool absent = false;             // answers ACK with status 5 to everything
    int fatal_after = -1;            // reports 4 once this many data frames are accepted
    double erase_seconds = 0.3;      // EEPROM erase (station 0)
    double flash_erase_seconds = 0;  // status 1, not ready, after the first data frame
    double program_seconds = 0.3;    // after the end frame
};

class Unit {
public:
    Unit(int station, UnitConfig config);

    // Handles one frame with a sound envelope and checksum; returns the
    // answer byte. `now` is in seconds since the machine started.
    uint8_t handle(uint8_t command, const uint8_t* payload, uint16_t length, double now);

    // The answer byte without the ACK bit, for a frame that is rejected.
    uint8_t rejection(double now);

    // Back to the state after switching on (disconnect frame). The image
    // received so far is kept until a new download replaces it.
    void reset();

    uint8_t status(double now) const;
    const Image& image() const { return image_; }

private:
    uint8_t state_byte(double now);
    void settle(double now);
    void busy(uint8_t status, double seconds, uint8_t then, double now);
    void become_fatal();
    uint8_t data(const uint8_t* payload, uint16_t length, double now);
    uint8_t end(const uint8_t* payload, uint16_t length, double now);
    void open_session();

    int station_;
    UnitConfig config_;
    Image image_;

    uint8_t status_ = STATUS_NONE;
    bool ready_ = true;
    bool pending_ = false;    // a timed step is running: status_ until `until_`
    double until_ = 0;
    uint8_t then_ = STATUS_NONE;

    bool session_ = false;    // a download has begun since switching on
    bool have_last_ = false;  // last_seq_ holds the last accepted frame's number
    uint8_t last_seq_ = 0;
    uint8_t next_seq_ = 0;
    uint32_t accepted_ = 0;   // data frames accepted since switching on
};

}  // namespace sim
