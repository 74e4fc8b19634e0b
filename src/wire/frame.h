// The frame envelope of the RS485 line:
//   STX, 16-bit LE whole length L, station, command, payload (L-8 bytes),
//   16-bit LE additive checksum of bytes 1..L-4, EOT.
#pragma once

#include <cstdint>

constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;

constexpr uint16_t MINFRAME = 8;     // envelope without payload; every answer
constexpr uint16_t MAXFRAME = 1037;  // data frame with 1024 data bytes
constexpr uint16_t MAXDATA = 1024;   // data bytes in one data frame

constexpr uint8_t STATION_ALL = 255; // disconnect frame address

// Command bytes (ASCII letters).
constexpr uint8_t CMD_POLL = 0x50;       // 'P'
constexpr uint8_t CMD_DISCONNECT = 0x58; // 'X'
constexpr uint8_t CMD_ERASE = 0x43;      // 'C'
constexpr uint8_t CMD_DATA = 0x44;       // 'D'
constexpr uint8_t CMD_END = 0x45;        // 'E'

// Receive result codes (there is no code 3).
constexpr int RX_OK = 0;
constexpr int RX_LENGTH_ERROR = 1;
constexpr int RX_CHECKSUM_ERROR = 2;
constexpr int RX_TIMEOUT = 4;

// Wraps the envelope around the payload already stored from offset 5.
// The frame area must hold length + 8 bytes.
void Frame_build(uint8_t* frame, uint8_t station, uint8_t command, uint16_t length);

// 16-bit sum of the length-4 bytes from offset 1 on.
uint16_t Frame_checksum(const uint8_t* frame, uint16_t length);

// Acceptance rules of a received frame: `received` bytes arrived where
// `expected` were awaited. Returns RX_TIMEOUT when nothing arrived,
// RX_LENGTH_ERROR when an envelope test fails, RX_CHECKSUM_ERROR when only
// the checksum test fails, RX_OK when the frame is accepted.
int Frame_accept(const uint8_t* frame, uint16_t received, uint16_t expected);

// The frame's own length field (offsets 1 and 2, little-endian).
inline uint16_t Frame_length(const uint8_t* frame)
{
    return static_cast<uint16_t>(frame[1] | (frame[2] << 8));
}
