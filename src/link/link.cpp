// The station polling master. One exchange (a frame and its 8-byte answer)
// is outstanding on the line at a time; the next one is started from the
// receive-done callback of the previous one.
#include "link/link.h"

#include "base/fatal.h"
#include "serial/event.h"
#include "serial/uart.h"
#include "wire/frame.h"

namespace {

constexpr const char* MODULE = "link";
constexpr uint16_t POLL_TIMEOUT_MS = 500;
constexpr uint16_t DATA_TIMEOUT_MS = 1000;

struct Station {
    uint8_t attached;
    uint8_t* status;
    uint8_t ready;
    uint8_t polled;
    Fifo* txfifo;
};

int state = LINK_CLOSED;
Station stations[MAXSTATION];
int cursor = MAXSTATION;  // one past the last address: station 0 comes first
Station* current = nullptr;
FrameBuffer* inflight = nullptr;
int ring_count = 0;
uint16_t retries = 0;
Fifo* pool = nullptr;
int persistent = 0;
int port = 0;
uint8_t rxframe[MAXFRAME];
uint8_t pollframe[MINFRAME];
LinkTraceFn trace = nullptr;
LinkAckFn ack_fn = nullptr;
// Set by Link_portfail: the port is dead and nothing more may be sent on it.
int port_failed = 0;

void flush_fifo(Station* st)
{
    if (st->txfifo == nullptr)
        return;
    FrameBuffer* buf = nullptr;
    while (Fifo_get(st->txfifo, &buf))
        Fifo_put(pool, &buf);
}

void set_status(Station* st, uint8_t code)
{
    if (st->status != nullptr)
        *st->status = code;
}

// Starts an exchange: arms the receive of the answer (timeout non-zero) and
// transmits the frame. The receive is armed first because arming discards
// unread input: a station that answers before the receive would be armed
// after the send would otherwise lose its answer. Returns 0 when the port
// failed meanwhile: the link is fatal then and the exchange must not be
// touched.
int send_frame(const uint8_t* frame, uint16_t timeout)
{
    if (timeout != 0) {
        Uart_receive(port, rxframe, timeout);
        if (port_failed)
            return 0;
    }
    if (trace != nullptr)
        trace(1, frame, Frame_length(frame), RX_OK);
    Uart_send(port, frame);
    return port_failed ? 0 : 1;
}

// Gives up one station: its buffer in flight (if it is the current one) and
// its queued buffers go back to the pool, it leaves the ring with status 5.
// A fatal error the station reported itself stays in its cell: that fault,
// not a lost connection, is why it is given up.
void giveup(Station* st)
{
    if (st == current && inflight != nullptr)
        Fifo_put(pool, &inflight);
    if (st->status == nullptr || *st->status != STATUS_FATAL)
        set_status(st, STATUS_NOT_CONNECTED);
    if (st->polled) {
        st->polled = 0;
        ring_count--;
    }
    flush_fifo(st);
}

// The link is dead: nothing is outstanding any more and the ring is empty,
// so that no loop waits for an exchange that cannot come.
void make_fatal()
{
    state = LINK_FATAL;
    if (inflight != nullptr)
        Fifo_put(pool, &inflight);
    for (Station& st : stations)
        if (st.polled)
            giveup(&st);
}

void Link_giveup()
{
    if (current != nullptr)
        giveup(current);
}

void Link_next()
{
    if (ring_count == 0 || state == LINK_FATAL)
        return;
    do {
        cursor++;
        if (cursor >= MAXSTATION)
            cursor = 0;
    } while (!stations[cursor].polled);
    current = &stations[cursor];
    retries = 0;

    if (current->ready && current->txfifo != nullptr && Fifo_get(current->txfifo, &inflight)) {
        link_stats.data_frames++;
        send_frame(inflight->frame, DATA_TIMEOUT_MS);
        return;
    }
    inflight = nullptr;
    Frame_build(pollframe, static_cast<uint8_t>(cursor), CMD_POLL, 0);
    link_stats.poll_frames++;
    send_frame(pollframe, POLL_TIMEOUT_MS);
}

void Link_retry()
{
    if (retries >= MAXRETRY) {
        Link_giveup();
        if (!persistent) {
            make_fatal();
            return;
        }
        Link_next();
        return;
    }
    if (state == LINK_CONNECTING) {
        link_stats.poll_frames++;
    } else {
        retries++;
        link_stats.retransmissions++;
    }
    if (inflight != nullptr)
        send_frame(inflight->frame, DATA_TIMEOUT_MS);
    else
        send_frame(pollframe, POLL_TIMEOUT_MS);
}

}  // namespace

LinkStats link_stats;

void Link_settrace(LinkTraceFn fn)
{
    trace = fn;
}

int Link_open(int port_index, int persistent_flag, Fifo* pool_fifo)
{
    link_stats = LinkStats{};
    if (state != LINK_CLOSED)
        return 1;
    for (Station& st : stations)
        st = Station{};
    ring_count = 0;
    current = nullptr;
    inflight = nullptr;
    port = port_index;
    persistent = persistent_flag;
    pool = pool_fifo;
    port_failed = 0;
    Uart_setfail(Link_portfail);
    if (!Uart_open(port, 1, Link_txdone, Link_rxdone))
        return 0;
    if (port_failed)
        state = LINK_FATAL;
    else
        state = persistent ? LINK_CONNECTED : LINK_CONNECTING;
    return 1;
}

int Link_attach(int station, Fifo* txfifo, uint8_t* status)
{
    TV_ASSERT(MODULE, station >= 0 && station < MAXSTATION);
    TV_ASSERT(MODULE, txfifo != nullptr && status != nullptr);
    *status = STATUS_NONE;
    if (state == LINK_CLOSED || state == LINK_FATAL)
        return 0;
    Station* st = &stations[station];
    if (st->attached)
        return 1;
    st->attached = 1;
    st->status = status;
    st->txfifo = txfifo;
    if (st->polled)
        return 1;
    st->polled = 1;
    ring_count++;
    if (ring_count == 1)
        Link_next();
    return 1;
}

int Link_detach(int station)
{
    TV_ASSERT(MODULE, station >= 0 && station < MAXSTATION);
    Station* st = &stations[station];
    if (st->attached) {
        st->attached = 0;
        flush_fifo(st);
    }
    return 1;
}

int Link_close()
{
    if (state == LINK_CLOSED) {
        Uart_close();
        return 0;
    }
    for (int i = 0; i < MAXSTATION; ++i)
        Link_detach(i);
    while (ring_count > 0 && state != LINK_FATAL)
        Event_wait();
    if (state == LINK_CONNECTED) {
        state = LINK_DISCONNECTING;
        Frame_build(pollframe, STATION_ALL, CMD_DISCONNECT, 0);
        send_frame(pollframe, 0);
        while (state == LINK_DISCONNECTING)
            Event_wait();
    }
    state = LINK_CLOSED;
    current = nullptr;
    Uart_close();
    return 1;
}

void Link_setack(LinkAckFn ack)
{
    ack_fn = ack;
}

int Link_state()
{
    return state;
}

void Link_txdone()
{
    if (state == LINK_DISCONNECTING)
        state = LINK_DISCONNECTED;
}

void Link_rxdone(uint16_t length, int32_t result)
{
    if (trace != nullptr)
        trace(0, rxframe, length + MINFRAME, result);
    if (current == nullptr || state == LINK_FATAL)
        return;
    if (!current->attached) {
        Link_giveup();
        Link_next();
        return;
    }
    if (result != RX_OK || length != 0) {
        Link_retry();
        return;
    }
    const uint8_t answer = rxframe[4];
    current->ready = (answer & ANSWER_READY) ? 1 : 0;
    set_status(current, answer & ANSWER_STATUS);
    if (answer & ANSWER_ACK) {
        state = LINK_CONNECTED;
        if (current->status != nullptr && *current->status == STATUS_NOT_CONNECTED)
            Link_giveup();
        link_stats.ack_frames++;
        if (inflight != nullptr) {
            if (ack_fn != nullptr)
                ack_fn(cursor, inflight);
            Fifo_put(pool, &inflight);
        }
        Link_next();
        return;
    }
    link_stats.nak_frames++;
    Link_retry();
}

void Link_portfail(const char* check)
{
    (void)check;
    port_failed = 1;
    if (state == LINK_CLOSED)
        return;  // failed while Uart_open was setting the port up
    make_fatal();
}
