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
extern int32_t load_confirmed;

// Where the texts of file errors go (a HEX format error, an address outside
// the window, a file that cannot be opened); the caption is the file name.
void Load_setnotify(NotifyFn notify);

int Load_open(int port, LoadCallback callback);
int Load_erase();
// Downloads the unit's HEX file, read from disk as the download goes.
int Load_unit(int unit, const char* filename);
// The same download from the file's bytes, read and checked before the port
// was opened (Preflight_run): what was checked is what is sent, whatever
// happens to the file on disk meanwhile. `filename` names the file in
// messages. Allocates nothing but what Load_unit does.
int Load_image(int unit, const char* filename, const uint8_t* bytes, uint32_t size);
// The file error that ended the last Load_unit or Load_image (a format error
// of the reader, an address outside the window, a file that cannot be
// opened), with its line in the file (0 where none applies); null when that
// unit ended for any other reason.
const char* Load_fileerror(int32_t* line);
void Load_close();

// The address window of one file: a run must start at or above the end of
// the previous run (`*prev_end`, 0x80000 before the first) and end at or
// below APPL_RESTART_VECTOR_ADDR. Returns null and advances `*prev_end`, or
// returns the error text.
const char* Load_checkrun(uint32_t* prev_end, uint32_t address, uint16_t count);
