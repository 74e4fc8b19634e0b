// The channel's per-port record and its completion handlers, inside the
// serial subsystem.
#pragma once

#include <cstdint>

#include "serial/platform.h"
#include "serial/uart.h"

struct Uart {
    const char* name;
    PlatPort* hComm;
    PlatEvent hRxEvent;
    PlatEvent hTxEvent;
    PlatEvent hCommEvent;
    uint32_t evtmask;       // 0x0080 when the last line-status wait saw errors
    uint8_t open;
    uint8_t master;
    const uint8_t* txframe;
    uint16_t txcount;
    UartTxDone txdone;
    uint8_t* rxbuf;
    uint8_t* rxptr;
    uint16_t rxcount;
    int32_t rxresult;
    UartRxDone rxdone;
    uint8_t failed;         // a port failure was reported; the port is dead until closed
};

// Read time-outs: 200 ms between bytes, `timeout` ms in total.
void Uart_settimeout(Uart* uart, uint16_t timeout);
// Dispatched by the event table when the write, the read or the
// line-status wait of the port completes.
void Uart_txcomplete(void* context);
void Uart_rxcomplete(void* context);
void Uart_lineevent(void* context);
