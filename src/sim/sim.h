// A simulated machine on a pseudo-terminal: stations 0 to 4 answer as a real
// machine's processor units would. A test double for tests, demos and the
// --simulate option; it runs on a thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim {

constexpr int SIM_STATIONS = 5;

// One answer to spoil. Exchanges are numbered from 1 in the order the
// machine receives frames addressed to any of its stations, counting only
// frames it answers (not those of a silent period or a silent station).
// Nak refuses the frame; the other faults spoil the answer after the frame
// was taken, as when the answer is lost on the way back.
enum class Fault { Nak, Drop, Corrupt, Short, Long };

struct Options {
    double silent_seconds = 0;        // no answer at all before this (machine switched on late)
    std::map<uint64_t, Fault> faults; // exchange number -> fault
    std::map<int, int> fatal_after;   // station -> reports 4 after this many data frames
    std::set<int> absent;             // stations that answer with status 5 (not connected)
    std::map<int, double> not_ready;  // station -> seconds not ready after its first data frame
    std::set<int> silent_stations;    // stations that never answer
    double erase_seconds = 0.3;       // EEPROM erase: status 7 this long, then 6
    double program_seconds = 0.3;     // after the end frame: status 2 this long, then 3
    double flash_erase_seconds = 0.02; // after a unit's first data frame: status 1, not ready
    bool wire_time = false;           // pace as a 38400-baud 8E1 line (11 bits a byte)
    std::string out_dir;              // where images are written; empty: not written
    std::string link_path;            // symbolic link to the device; empty: none
    // Exchange number (counted as for faults) -> seconds its answer is held
    // back, as by a unit busy before it answers.
    std::map<uint64_t, double> answer_delay;
};

// What the machine received for one unit.
struct Image {
    std::map<uint32_t, uint8_t> bytes;  // linear address -> byte
    uint32_t start_address = 0;         // the 4 end-frame bytes, little-endian
    bool ended = false;                 // end frame received
    uint32_t data_frames = 0;           // distinct data frames accepted
};

struct Counters {
    uint64_t frames = 0;          // frames received with a sound envelope
    uint64_t polls = 0;
    uint64_t data = 0;            // data frames received (resends included)
    uint64_t acks = 0;
    uint64_t naks = 0;
    uint64_t disconnects = 0;
    uint64_t erases = 0;
    uint64_t bad_frames = 0;      // envelope or checksum failures
    uint64_t faults_injected = 0;
    // Time from the last byte of an answer to the first byte of the next
    // frame, in microseconds (answers given at once, no wire timing).
    std::vector<double> turnaround_us;
};

// One line of the machine's own log of frames, for comparison with traces.
struct SeenFrame {
    double seconds;   // since start
    uint8_t station;
    uint8_t command;
    uint16_t length;
};

class Machine {
public:
    explicit Machine(Options options);
    ~Machine();  // stop()
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Creates the pseudo-terminal and starts answering. False and `error`
    // filled on failure.
    bool start(std::string* error);
    // Device path of the slave side, for the program under test.
    const std::string& device() const;
    // Stops answering, writes the images (if out_dir is set), closes the pty.
    void stop();
    // Closes the master side at once, as when a USB adapter is pulled out.
    void hangup();

    // Snapshots, safe to call while running.
    Image image(int station) const;
    Counters counters() const;
    std::vector<SeenFrame> seen() const;
    uint8_t status(int station) const;

    // Writes every received image into `dir`: "<UNIT>.bin" (the bytes from the
    // lowest to the highest address received, gaps filled with 0xFF),
    // "<UNIT>.base" (lowest address, hex), "<UNIT>.start" (start address, hex).
    bool write_images(const std::string& dir, std::string* error) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Unit names by station: "RAX", "SEV", "TOL", "VIK", "ZUN".
const char* unit_name(int station);

}  // namespace sim
