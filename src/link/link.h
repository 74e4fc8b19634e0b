// The station polling master: the only master on the RS485 line. It polls the
// attached stations round-robin, sends queued data frames to ready stations,
// retransmits, gives up failing stations and disconnects with a broadcast.
#pragma once

#include <cstdint>

#include "wire/fifo.h"

constexpr int MAXSTATION = 11;
constexpr int MAXRETRY = 10;

constexpr int LINK_CLOSED = 0;
constexpr int LINK_CONNECTING = 1;
constexpr int LINK_CONNECTED = 2;
constexpr int LINK_DISCONNECTING = 3;
constexpr int LINK_DISCONNECTED = 4;
constexpr int LINK_FATAL = 5;

// Station status codes.
constexpr uint8_t STATUS_NONE = 0;
constexpr uint8_t STATUS_ERASING = 1;
constexpr uint8_t STATUS_PROGRAMMING = 2;
constexpr uint8_t STATUS_DONE = 3;
constexpr uint8_t STATUS_FATAL = 4;
// Written by the master when it gives a station up, unless the station had
// reported STATUS_FATAL, which then stays.
constexpr uint8_t STATUS_NOT_CONNECTED = 5;
constexpr uint8_t STATUS_EEPROM_ERASED = 6;
constexpr uint8_t STATUS_ERASING_EEPROM = 7;

// Answer byte bits.
constexpr uint8_t ANSWER_ACK = 0x80;
constexpr uint8_t ANSWER_READY = 0x40;
constexpr uint8_t ANSWER_STATUS = 0x3F;

struct LinkStats {
    int32_t poll_frames;
    int32_t data_frames;
    int32_t ack_frames;
    int32_t nak_frames;
    int32_t retransmissions;
};
extern LinkStats link_stats;

// Observer of the line, for traces: called for every frame handed to the
// channel (`sent` 1) and every completed receive (`sent` 0, with its result
// code and the bytes in the receive buffer). Null: no trace.
using LinkTraceFn = void (*)(int sent, const uint8_t* frame, int length, int result);
void Link_settrace(LinkTraceFn trace);

// Told of each frame a station acknowledged, just before its buffer goes
// back to the pool: the sequencer counts the data the stations confirmed.
// Null: nobody is told.
using LinkAckFn = void (*)(int station, const FrameBuffer* buffer);
void Link_setack(LinkAckFn ack);

int Link_open(int port, int persistent, Fifo* pool);
int Link_attach(int station, Fifo* txfifo, uint8_t* status);
int Link_detach(int station);
int Link_close();
int Link_state();

// Callbacks for the serial channel.
void Link_txdone();
void Link_rxdone(uint16_t length, int32_t result);
// Port failure: the link becomes fatal, every exchange ends, buffers go back
// to the pool, so that the sequencer stops and Link_close returns.
void Link_portfail(const char* check);
