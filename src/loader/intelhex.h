// Streaming Intel HEX reader (16-bit segmented form): hands out runs of
// contiguous data bytes with the linear address of the first, the start
// address, and the progress through the file. On a format error it writes
// "HEXDUMP.ERR" (the text) and "HEXDUMP.TXT" (every character consumed up to
// the error) in the working directory, unless told not to, and hands out
// nothing more; it tells the line of the error. The file is read from disk
// (Hexfile_open) or from its bytes already in memory (Hexfile_openbytes):
// both read alike, character for character.
#pragma once

#include <cstdint>

constexpr int HEX_BUFSIZE = 10000;
constexpr int32_t HEX_CAPTURE = 2000000;
// For a large file the capture lives in one block of this size and
// alignment, which the kernel may back with a single huge page.
constexpr unsigned HEX_CAPTURE_BLOCK = 2u << 20;
static_assert(HEX_CAPTURE <= static_cast<int32_t>(HEX_CAPTURE_BLOCK));

int Hexfile_open(const char* filename);
// Reads a file whose `size` bytes are already in memory, as Hexfile_open
// would read the same bytes from disk. The bytes must stay unchanged until
// Hexfile_close or the next open. Always 1.
int Hexfile_openbytes(const uint8_t* bytes, uint32_t size);
// Hands out the next run: at most `max` bytes into `data`, the linear address
// of the first one into `*address` (written only when a byte is placed), the
// number placed into `*count`, the progress 0..100 into `*percent`. Sets
// `*eof` to 1 on the end-of-file record. After a format error `*count` is 0
// and Hexfile_error() names the error.
void Hexfile_read(uint32_t* address, uint8_t* data, uint16_t max, uint16_t* count,
                  int32_t* percent, int32_t* eof);
// CS:IP of the last start-segment-address record packed as CS << 16 | IP.
uint32_t Hexfile_startaddr();
// Text of the format error that ended the file, or null.
const char* Hexfile_error();
// The line of the file (from 1, counting line feeds) where that error was
// found, or 0 without an error. A truncated record is reported on its own
// line; an end of file missing its end record on the file's last line.
int32_t Hexfile_errorline();
// The line where the last run handed out began (its first data byte); counted
// on demand by reading the start of the file again (or of the bytes in
// memory), 0 when that cannot be done (a file that cannot be read twice) or
// after Hexfile_close.
int32_t Hexfile_runline();
// Whether a format error writes HEXDUMP.ERR and HEXDUMP.TXT (1, the default,
// for downloads) or not (0: nothing is captured or written, as for a check).
void Hexfile_setdumps(int write);
void Hexfile_close();

// Number of characters held in the capture (for tests and the fuzzer).
int32_t Hexdump_count();
