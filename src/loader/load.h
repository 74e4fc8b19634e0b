// The download sequencer: opens the link, erases the EEPROM through station 0,
// streams one unit's HEX file at a time as data frames and an end frame,
// waits for the station's verdict, and closes the link.
#pragma once

#include <cstdint>

#include "base/notify.h"
#include "link/link.h"
#include "wire/fifo.h"

constexpr int NBUFFERS = 33;
constexpr int TXFIFO_MAX = 2;
constexpr uint32_t APPL_START_ADDR = 0x80000;
constexpr uint32_t APPL_RESTART_VECTOR_ADDR = 0xEFFF0;

using LoadCallback = int (*)();

extern Fifo pool_fifo;
extern Fifo txfifo[MAXSTATION];
extern uint8_t station_status[MAXSTATION];
extern int32_t load_state;
extern int32_t load_percent;
extern int32_t load_bytes;

// Where the texts of file errors go (a HEX format error, an address outside
// the window, a file that cannot be opened); the caption is the file name.
void Load_setnotify(NotifyFn notify);

int Load_open(int port, LoadCallback callback);
int Load_erase();
int Load_unit(int unit, const char* filename);
void Load_close();

// The address window of one file: a run must start at or above the end of
// the previous run (`*prev_end`, 0x80000 before the first) and end at or
// below APPL_RESTART_VECTOR_ADDR. Returns null and advances `*prev_end`, or
// returns the error text.
const char* Load_checkrun(uint32_t* prev_end, uint32_t address, uint16_t count);
