// The serial port channel: one COM port as master of the RS485 line. Every
// operation is started here and completes inside Event_wait, where the
// completion handlers validate, count and call back into the user.
#include "serial/uart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "serial/event.h"
#include "serial/uart_record.h"
#include "wire/frame.h"

UartStats uart_stats;

namespace {

constexpr uint16_t ANSWER_LENGTH = 8;
constexpr uint16_t OPEN_TIMEOUT_MS = 1000;
constexpr int INTERVAL_TIMEOUT_MS = 200;
constexpr uint32_t EV_ERR = 0x0080;

// Identifications of the failed checks.
constexpr const char* CHECK_COMMSTATE = "DisplayLastError(SetCommState(uart->hComm, &dcb))";
constexpr const char* CHECK_TIMEOUTS = "DisplayLastError(SetCommTimeouts(uart->hComm, &cto))";
constexpr const char* CHECK_WAITEVENT = "DisplayLastError(GetLastError() == 997L)";
constexpr const char* CHECK_PENDING = "GetLastError() == ERROR_IO_PENDING";
constexpr const char* CHECK_TXRESULT =
    "DisplayLastError(GetOverlappedResult(uart->hComm, &uart->TxOvl, &byteswritten, 0))";
constexpr const char* CHECK_TXCOUNT = "byteswritten == uart->txcount";
constexpr const char* CHECK_PURGE = "DisplayLastError(PurgeComm(uart->hComm, 0x0002 | 0x0008))";
constexpr const char* CHECK_RXRESULT =
    "DisplayLastError(GetOverlappedResult(uart->hComm, &uart->RxOvl, &bytesread, 0))";
constexpr const char* CHECK_EVRESULT =
    "DisplayLastError(GetOverlappedResult(uart->hComm, &uart->EvOvl, &evtmask, 0))";

Uart uarts[MAXPORT];
int port_in_hand = -1;  // the port the channel is working on, for DisplayLastError
NotifyFn notify_fn = nullptr;
UartFailFn fail_fn = nullptr;
char open_error[512];
char fail_text[128];
const char* open_failed_check = nullptr;  // a check that failed while Uart_open runs
bool close_at_exit = false;
// The port whose device went away, as it was known when it was opened.
struct Removal {
    bool checked;  // looked for once the port failed
    bool removed;
    bool usb;
    char device[256];
    char adapter[192];
} removal;

// Whether the open port failed because its device is gone; looked for once,
// at its first failure, while the error is still the one the device gave.
void look_for_removal(Uart* uart, int error)
{
    if (removal.checked || !uart->open || uart->failed || !uart->hComm)
        return;
    removal.checked = true;
    if (!Plat_portremoved(uart->hComm, error))
        return;
    removal.removed = true;
    int usb = 0;
    std::snprintf(removal.adapter, sizeof removal.adapter, "%s", Plat_portdevice(uart->hComm, &usb));
    removal.usb = usb != 0;
    // Named by its device path; Windows' own device namespace adds nothing.
    const char* path = Uart_path(static_cast<int>(uart - uarts));
    std::snprintf(removal.device, sizeof removal.device, "%s",
                  std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path);
}

// The port cannot go on. While Uart_open runs, the open itself fails;
// afterwards the user hears of it once, and the port goes quiet.
void port_failure(Uart* uart, const char* check)
{
    if (!uart->open) {
        if (!open_failed_check)
            open_failed_check = check;
        return;
    }
    if (uart->failed)
        return;
    look_for_removal(uart, Plat_lasterror());
    uart->failed = 1;
    std::snprintf(fail_text, sizeof fail_text, "%s", check);
    Plat_portabandon(uart->hComm);
    Plat_eventreset(uart->hTxEvent);
    Plat_eventreset(uart->hRxEvent);
    Plat_eventreset(uart->hCommEvent);
    uart->rxbuf = nullptr;
    uart->rxptr = nullptr;
    uart->rxcount = 0;
    if (fail_fn)
        fail_fn(check);  // last: the user may close the port from here
}

bool usable(const Uart* uart)
{
    return uart->open && !uart->failed;
}

Uart* in_hand(int port)
{
    port_in_hand = port;
    return &uarts[port];
}

Uart* in_hand(void* context)
{
    Uart* uart = static_cast<Uart*>(context);
    port_in_hand = static_cast<int>(uart - uarts);
    return uart;
}

// Closes a half-opened port, with `open_error` already set.
int undo_open(Uart* uart)
{
    Plat_portclose(uart->hComm);
    uart->hComm = nullptr;
    if (uart->hTxEvent != PLAT_NOEVENT)
        Event_closeall();
    uart->hTxEvent = uart->hRxEvent = uart->hCommEvent = PLAT_NOEVENT;
    open_failed_check = nullptr;
    return 0;
}

// Undoes a half-done Uart_open and says why it failed.
int abandon_open(Uart* uart, int port, const char* check, int error)
{
    char reason[300];
    Plat_errortext(error, reason, sizeof reason);
    std::snprintf(open_error, sizeof open_error, "%s: cannot be set up (%s): %s", Uart_label(port), check, reason);
    return undo_open(uart);
}

// An explicit direction control that the device cannot give.
int refuse_direction(Uart* uart, int port, int mode, int error)
{
    const char* label = Uart_label(port);
    if (!Plat_unsupported(error)) {
        char reason[300];
        Plat_errortext(error, reason, sizeof reason);
        std::snprintf(open_error, sizeof open_error, "%s: direction %s cannot be set up: %s", label,
                      Uart_directionname(mode), reason);
    } else {
        char words[300];
        Plat_directionrefusal(mode, Uart_name(port), words, sizeof words);
        std::snprintf(open_error, sizeof open_error, "%s: %s", label, words);
    }
    return undo_open(uart);
}

void count_result(int result)
{
    if (result == RX_TIMEOUT)
        ++uart_stats.frame_timeout_errors;
    else if (result == RX_LENGTH_ERROR)
        ++uart_stats.frame_length_errors;
    else if (result == RX_CHECKSUM_ERROR)
        ++uart_stats.frame_checksum_errors;
}

}  // namespace

const char* Uart_openerror()
{
    return open_error;
}

void Uart_setnotify(NotifyFn notify)
{
    notify_fn = notify;
}

void Uart_setfail(UartFailFn fail)
{
    fail_fn = fail;
}

UartRemoval Uart_removal()
{
    return {removal.removed ? 1 : 0, removal.usb ? 1 : 0, removal.device, removal.adapter};
}

const char* Uart_failtext()
{
    return fail_text;
}

int DisplayLastError(int ok)
{
    if (ok)
        return ok;
    const int error = Plat_lasterror();
    if (port_in_hand >= 0)
        look_for_removal(&uarts[port_in_hand], error);
    if (notify_fn) {
        char reason[300];
        Plat_errortext(error, reason, sizeof reason);
        char text[512];
        if (port_in_hand >= 0)
            std::snprintf(text, sizeof text, "%s: %s", Uart_label(port_in_hand), reason);
        else
            std::snprintf(text, sizeof text, "%s", reason);
        notify_fn(UART_ERROR_CAPTION, text);
    }
    Plat_setlasterror(error);
    return 0;
}

void Uart_settimeout(Uart* uart, uint16_t timeout)
{
    if (!DisplayLastError(Plat_portsettimeouts(uart->hComm, INTERVAL_TIMEOUT_MS, timeout)))
        port_failure(uart, CHECK_TIMEOUTS);
}

int Uart_open(int port, int master, UartTxDone txdone, UartRxDone rxdone)
{
    TV_ASSERT("uart", master);
    Uart* uart = in_hand(port);
    uart->name = Uart_name(port);
    open_error[0] = '\0';
    if (uart->open) {
        std::snprintf(open_error, sizeof open_error, "%s: already open", Uart_label(port));
        return 0;
    }

    char why[400];
    PlatPort* handle = Plat_portopen(Uart_path(port), why, sizeof why);
    if (!handle) {
        std::snprintf(open_error, sizeof open_error, "%s: %s", Uart_label(port), why);
        return 0;
    }
    uart->hComm = handle;
    uart->hTxEvent = uart->hRxEvent = uart->hCommEvent = PLAT_NOEVENT;
    uart->failed = 0;
    fail_text[0] = '\0';
    removal = Removal{};
    open_failed_check = nullptr;

    uart_stats = UartStats{};

    if (!DisplayLastError(Plat_portconfigure(uart->hComm)))
        return abandon_open(uart, port, CHECK_COMMSTATE, Plat_lasterror());
    if (!Plat_portdirection(uart->hComm, Uart_direction(port)))
        return refuse_direction(uart, port, Uart_direction(port), Plat_lasterror());
    Uart_settimeout(uart, OPEN_TIMEOUT_MS);
    if (open_failed_check)
        return abandon_open(uart, port, open_failed_check, Plat_lasterror());
    // Line-status errors are the only port events asked for: the platform
    // layer asks for them when it configures the port (the event mask on
    // Windows; the driver's error counters here).

    Event_create(&uart->hTxEvent, uart, Uart_txcomplete);
    Event_create(&uart->hRxEvent, uart, Uart_rxcomplete);
    Event_create(&uart->hCommEvent, uart, Uart_lineevent);

    uart->master = static_cast<uint8_t>(master);
    uart->txframe = nullptr;
    uart->rxbuf = nullptr;
    uart->rxptr = nullptr;
    uart->txcount = 0;
    uart->rxcount = 0;
    uart->rxresult = RX_OK;
    uart->evtmask = 0;
    uart->txdone = txdone;
    uart->rxdone = rxdone;

    if (!close_at_exit) {
        std::atexit(Uart_close);
        Fatal_setlastcall(Uart_quiet);
        close_at_exit = true;
    }

    if (!DisplayLastError(Plat_portwaitline(uart->hComm, uart->hCommEvent)))
        return abandon_open(uart, port, CHECK_WAITEVENT, Plat_lasterror());
    uart->open = 1;
    return 1;
}

void Uart_send(int port, const uint8_t* frame)
{
    Uart* uart = in_hand(port);
    if (!usable(uart))
        return;
    Plat_eventreset(uart->hTxEvent);
    uart->txframe = frame;
    uart->txcount = Frame_length(frame);
    if (!Plat_portwrite(uart->hComm, uart->txframe, uart->txcount, uart->hTxEvent))
        port_failure(uart, CHECK_PENDING);
}

void Uart_txcomplete(void* context)
{
    Uart* uart = in_hand(context);
    if (!usable(uart))
        return;
    const int byteswritten = Plat_portwritten(uart->hComm);
    if (!DisplayLastError(byteswritten >= 0)) {
        port_failure(uart, CHECK_TXRESULT);
        return;
    }
    if (byteswritten != uart->txcount) {
        port_failure(uart, CHECK_TXCOUNT);
        return;
    }
    // Reset before the callback, so that a frame it sends is not lost.
    Plat_eventreset(uart->hTxEvent);
    if (uart->txdone)
        uart->txdone();
}

void Uart_receive(int port, uint8_t* buffer, uint16_t timeout)
{
    Uart* uart = in_hand(port);
    if (!usable(uart))
        return;
    uart->rxbuf = buffer;
    uart->rxptr = buffer;
    uart->rxcount = 0;
    uart->rxresult = RX_OK;
    if (!DisplayLastError(Plat_portpurge(uart->hComm))) {
        port_failure(uart, CHECK_PURGE);
        return;
    }
    Plat_eventreset(uart->hRxEvent);
    if (!buffer)
        return;
    Uart_settimeout(uart, timeout);
    if (uart->failed)
        return;
    uart->rxcount = ANSWER_LENGTH;
    if (!Plat_portread(uart->hComm, uart->rxptr, uart->rxcount, uart->hRxEvent))
        port_failure(uart, CHECK_PENDING);
}

void Uart_rxcomplete(void* context)
{
    Uart* uart = in_hand(context);
    if (!usable(uart))
        return;
    if (!uart->rxbuf) {
        Plat_eventreset(uart->hRxEvent);
        return;
    }
    const int bytesread = Plat_portreadcount(uart->hComm);
    if (!DisplayLastError(bytesread >= 0)) {
        port_failure(uart, CHECK_RXRESULT);
        return;
    }
    const int result = Frame_accept(uart->rxbuf, static_cast<uint16_t>(bytesread), uart->rxcount);
    uart->rxresult = result;
    count_result(result);

    const uint16_t length = static_cast<uint16_t>(uart->rxcount - ANSWER_LENGTH);
    uart->rxbuf = nullptr;
    uart->rxptr = nullptr;
    uart->rxcount = 0;
    uart->rxresult = RX_OK;
    Plat_eventreset(uart->hRxEvent);
    if (uart->rxdone)
        uart->rxdone(length, result);
}

void Uart_lineevent(void* context)
{
    Uart* uart = in_hand(context);
    if (!usable(uart))
        return;
    const int errors = Plat_portlineerrors(uart->hComm);
    if (!DisplayLastError(errors >= 0)) {
        port_failure(uart, CHECK_EVRESULT);
        return;
    }
    uart->evtmask = errors > 0 ? EV_ERR : 0;
    uart_stats.line_status_errors += static_cast<uint32_t>(errors);
    Plat_eventreset(uart->hCommEvent);
    if (!DisplayLastError(Plat_portwaitline(uart->hComm, uart->hCommEvent)))
        port_failure(uart, CHECK_WAITEVENT);
}

void Uart_quiet()
{
    Plat_portsquiet();
}

int Uart_directionused(int port)
{
    if (port < 0 || port >= MAXPORT || !uarts[port].open)
        return -1;
    return Plat_portdirectionused(uarts[port].hComm);
}

const char* Uart_directionnote(int port)
{
    if (port < 0 || port >= MAXPORT || !uarts[port].open)
        return "";
    return Plat_portdirectionnote(uarts[port].hComm);
}

void Uart_close()
{
    for (Uart& uart : uarts) {
        if (!uart.open)
            continue;
        port_in_hand = static_cast<int>(&uart - uarts);
        // The last frame could not leave: the port's driver never reported
        // its transmitter empty. Said like any failure of an open port.
        DisplayLastError(Plat_portclose(uart.hComm));
        uart.hComm = nullptr;
        Event_closeall();
        uart.open = 0;
        uart.failed = 0;
        uart.rxbuf = nullptr;
        uart.rxptr = nullptr;
        uart.rxcount = 0;
    }
}
