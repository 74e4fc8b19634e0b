// Serial ports of the Windows layer: the COM port opened exclusively for
// overlapped I/O, the RS485 line settings in a DCB, read time-outs in
// COMMTIMEOUTS, and overlapped writes, reads and line-status waits whose
// completion sets the caller's event. The driver does the timing, and the
// RS485 direction with its RTS toggle where it has one: nothing here needs
// the wait to make progress.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "serial/win32_state.h"

struct PlatPort {
    bool used;
    HANDLE h;
    DCB saved_dcb;
    bool dcb_saved;
    COMMTIMEOUTS saved_timeouts;
    bool timeouts_saved;
    DCB dcb;                // the settings in force
    int direction;
    const char* direction_note;  // why the direction in force is not the one asked for, or ""
    bool abandoned;
    bool stuck;             // an operation did not end when cancelled: the slot is never used again

    OVERLAPPED write_ovl;
    bool writing;           // started, result not yet taken
    OVERLAPPED read_ovl;
    bool reading;
    bool read_timed_out;    // ended as it started, with nothing
    uint8_t* read_data;     // the caller's buffer
    DWORD read_count;
    // The driver reads into the port's own buffer, copied to the caller's
    // when the read is taken: a read that a driver never ends cannot write
    // into a buffer the caller has reused.
    uint8_t read_buffer[64];
    HANDLE topup_event;     // for taking bytes the driver already holds
    HANDLE claim;           // our claim on the device's name
    OVERLAPPED line_ovl;
    bool line_waiting;
    DWORD line_mask;
    bool line_unavailable;  // the driver gives no line-status notification
    DWORD line_flags;       // error flags seen by ClearCommError, not yet reported
    char name[64];          // its name in the device list ("COM3"), to tell whether it is still there
};

namespace {

PlatPort ports[PLAT_MAXPORTS];

constexpr DWORD LINE_ERRORS = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;
// Longest a cancelled operation is waited for; the driver ends one at once.
constexpr DWORD CANCEL_WAIT_MS = 2000;
// Longest the last frame is waited for at close: 1037 bytes take 297 ms.
constexpr DWORD LAST_FRAME_WAIT_MS = 3000;
// What the UART's FIFO and shift register still hold once the driver's
// queue is empty: 16 + 1 characters of 11 bits at 38400 baud, 4.9 ms.
constexpr DWORD FIFO_MS = 6;

int fail_with(DWORD error)
{
    SetLastError(error);
    return 0;
}

bool usable(const PlatPort* port)
{
    if (port->abandoned) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    return true;
}

// The driver's error flags and input count; the flags are kept until the
// line-status handler takes them.
bool comm_status(PlatPort* port, COMSTAT* stat)
{
    DWORD errors = 0;
    if (!ClearCommError(port->h, &errors, stat))
        return false;
    port->line_flags |= errors & LINE_ERRORS;
    return true;
}

// Ends an operation in flight and waits until it has ended, so that its
// event is not set later behind the back of whoever resets it next. False
// when the driver did not end it: it may still complete into its
// OVERLAPPED and buffer, so the port cannot go on, and its slot is not used
// again (stuck).
bool cancel(PlatPort* port, OVERLAPPED* ovl, bool* in_flight)
{
    if (!*in_flight)
        return true;
    if (!HasOverlappedIoCompleted(ovl)) {
        CancelIoEx(port->h, ovl);
        const DWORD waited = ovl->hEvent ? WaitForSingleObject(ovl->hEvent, CANCEL_WAIT_MS) : WAIT_FAILED;
        if (waited != WAIT_OBJECT_0 && !HasOverlappedIoCompleted(ovl)) {
            port->stuck = true;
            SetLastError(PLAT_ERROR_NOCANCEL);
            return false;
        }
        DWORD ignored = 0;
        GetOverlappedResult(port->h, ovl, &ignored, FALSE);
    }
    *in_flight = false;
    return true;
}

bool cancel_all(PlatPort* port)
{
    bool ended = cancel(port, &port->write_ovl, &port->writing);
    ended = cancel(port, &port->line_ovl, &port->line_waiting) && ended;
    if (port->read_timed_out)
        port->reading = false;
    return cancel(port, &port->read_ovl, &port->reading) && ended;
}

bool same_line(const DCB& a, const DCB& b)
{
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.StopBits == b.StopBits;
}

// Asks the driver for its RTS toggle and reads back what it put in force:
// true with the RTS control in force, false with the error when the port
// failed. A driver without the toggle refuses it ("not supported", or the
// DCB as "invalid"), and what was in force stays: RTS low.
bool ask_toggle(PlatPort* port, DWORD* in_force)
{
    DCB wanted = port->dcb;
    wanted.fRtsControl = RTS_CONTROL_TOGGLE;
    const bool taken = SetCommState(port->h, &wanted) != 0;
    const DWORD error = GetLastError();
    if (!taken && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER)
        return false;
    DCB now;
    std::memset(&now, 0, sizeof now);
    now.DCBlength = sizeof now;
    if (!GetCommState(port->h, &now))
        return false;
    if (!same_line(now, port->dcb)) {
        SetLastError(taken ? ERROR_INVALID_PARAMETER : error);
        return false;
    }
    *in_force = taken ? now.fRtsControl : RTS_CONTROL_DISABLE;
    if (*in_force == RTS_CONTROL_TOGGLE)
        port->dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    return true;
}

// Waits until the driver has sent what it was given and the UART has let
// its FIFO go, within a time limit.
bool drain(PlatPort* port)
{
    const ULONGLONG until = GetTickCount64() + LAST_FRAME_WAIT_MS;
    if (port->writing && port->write_ovl.hEvent)
        WaitForSingleObject(port->write_ovl.hEvent, LAST_FRAME_WAIT_MS);
    for (;;) {
        COMSTAT stat;
        if (!comm_status(port, &stat))
            return false;
        if (stat.cbOutQue == 0)
            break;
        if (GetTickCount64() >= until) {
            SetLastError(PLAT_ERROR_NODRAIN);
            return false;
        }
        Sleep(2);
    }
    Sleep(FIFO_MS);
    return true;
}

// Applies a DCB. A device without modem lines (a pseudo-terminal behind
// Wine's COM port, some virtual ports) refuses the DTR and RTS part with
// "not supported" after taking the rest: what counts is that the speed and
// the frame of the bytes are in force. Parity is not looked at: a
// pseudo-terminal carries bytes, not bits, and reports none.
bool apply_dcb(HANDLE h, const DCB& wanted)
{
    DCB dcb = wanted;
    if (SetCommState(h, &dcb))
        return true;
    const DWORD error = GetLastError();
    DCB now;
    std::memset(&now, 0, sizeof now);
    now.DCBlength = sizeof now;
    if (error != ERROR_NOT_SUPPORTED || !GetCommState(h, &now) || now.BaudRate != wanted.BaudRate ||
        now.ByteSize != wanted.ByteSize || now.StopBits != wanted.StopBits) {
        SetLastError(error);
        return false;
    }
    return true;
}

// A named object per device that only one open holds: a second open of the
// same port, by this program or another, is refused like a port the driver
// holds for someone else. Windows' COM driver refuses it by itself; a driver
// that does not (Wine's) is held to the same rule.
HANDLE claim_device(const char* path)
{
    char name[300] = "Local\\tervak-port-";
    size_t at = std::strlen(name);
    for (const char* c = path; *c && at + 1 < sizeof name; ++c) {
        // Names are case-blind on Windows; a backslash may not appear.
        const int upper = std::toupper(static_cast<unsigned char>(*c));
        name[at++] = upper == '\\' ? '_' : static_cast<char>(upper);
    }
    name[at] = '\0';
    HANDLE claim = CreateMutexA(nullptr, FALSE, name);
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return claim;
}

void describe_open_error(DWORD error, char* why, int whylen)
{
    char text[300];
    Plat_errortext(static_cast<int>(error), text, sizeof text);
    const char* words = nullptr;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        words = "no such device";
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A COM port that another program holds refuses with "access denied".
        words = "in use by another program";
        break;
    default:
        break;
    }
    if (words)
        std::snprintf(why, static_cast<size_t>(whylen), "%s (%s)", words, text);
    else
        std::snprintf(why, static_cast<size_t>(whylen), "%s", text);
}

}  // namespace

PlatPort* Plat_portopen(const char* path, char* why, int whylen)
{
    PlatPort* port = nullptr;
    for (PlatPort& p : ports) {
        if (!p.used) {
            port = &p;
            break;
        }
    }
    if (!port) {
        describe_open_error(ERROR_TOO_MANY_OPEN_FILES, why, whylen);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }

    HANDLE claim = claim_device(path);
    if (!claim) {
        const DWORD error = GetLastError();
        describe_open_error(error, why, whylen);
        SetLastError(error);
        return nullptr;
    }
    // No sharing: the port is ours alone while it is open.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(claim);
        describe_open_error(error, why, whylen);
        SetLastError(error);
        return nullptr;
    }
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        CloseHandle(claim);
        std::snprintf(why, static_cast<size_t>(whylen), "not a serial port");
        SetLastError(error);
        return nullptr;
    }
    HANDLE topup = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!topup) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        CloseHandle(claim);
        describe_open_error(error, why, whylen);
        SetLastError(error);
        return nullptr;
    }

    std::memset(static_cast<void*>(port), 0, sizeof *port);
    port->used = true;
    port->h = h;
    port->saved_dcb = dcb;
    port->dcb_saved = true;
    port->timeouts_saved = GetCommTimeouts(h, &port->saved_timeouts) != 0;
    port->topup_event = topup;
    port->claim = claim;
    // "\\.\COM3" and "COM3" are listed as COM3.
    const char* name = std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
    std::snprintf(port->name, sizeof port->name, "%s", name);
    if (why && whylen > 0)
        why[0] = '\0';
    return port;
}

int Plat_portconfigure(PlatPort* port)
{
    if (!usable(port))
        return 0;
    DCB dcb = port->saved_dcb;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_38400;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // RTS low, which every driver can do; the direction asks for the
    // driver's RTS toggle on top of these settings (Plat_portdirection),
    // which leaves them, and RTS low, in force where the driver refuses it.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    // XON/XOFF is off, so these two are never used; but SetCommState
    // refuses a DCB in which they are equal (0 and 0 included): the usual
    // DC1 and DC3.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    if (!apply_dcb(port->h, dcb))
        return 0;
    port->dcb = dcb;
    port->direction = PLAT_DIRECTION_NONE;
    // Queue sizes are only advice to the driver.
    SetupComm(port->h, 4096, 4096);
    // Line-status errors are the only port events asked for.
    if (!SetCommMask(port->h, EV_ERR))
        return 0;
    if (!PurgeComm(port->h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        return 0;
    COMSTAT stat;
    comm_status(port, &stat);
    port->line_flags = 0;  // errors from before our time
    return 1;
}

int Plat_portdirection(PlatPort* port, int mode)
{
    // The driver's RTS toggle serves auto, kernel and rts alike: RTS up
    // while bytes go out, down when the transmitter is empty. none, and
    // auto on a driver without the toggle (many USB adapters, which switch
    // by themselves), keep RTS low as the line settings put it.
    port->direction_note = "";
    port->direction = PLAT_DIRECTION_NONE;
    if (mode == PLAT_DIRECTION_NONE)
        return 1;
    DWORD in_force = RTS_CONTROL_DISABLE;
    if (!ask_toggle(port, &in_force))
        return 0;
    if (in_force == RTS_CONTROL_TOGGLE) {
        port->direction = PLAT_DIRECTION_KERNEL;
        return 1;
    }
    if (mode != PLAT_DIRECTION_AUTO) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    port->direction_note =
        "the driver has no RTS toggle: RTS stays low (direction none), and the adapter must switch the RS485 "
        "driver by itself";
    return 1;
}

int Plat_portdirectionused(const PlatPort* port)
{
    return port->direction;
}

const char* Plat_portdirectionnote(const PlatPort* port)
{
    return port->direction_note ? port->direction_note : "";
}

void Plat_directionrefusal(int mode, const char*, char* text, int textlen)
{
    std::snprintf(text, static_cast<size_t>(textlen),
                  "the driver has no RTS toggle for direction %s; use --direction none or auto",
                  mode == PLAT_DIRECTION_KERNEL ? "kernel" : "rts");
}

int Plat_portsettimeouts(PlatPort* port, int interval_ms, int total_ms)
{
    if (!usable(port))
        return 0;
    if (interval_ms < 0 || total_ms < 0)
        return fail_with(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS cto;
    cto.ReadIntervalTimeout = static_cast<DWORD>(interval_ms);
    cto.ReadTotalTimeoutMultiplier = 0;
    cto.ReadTotalTimeoutConstant = static_cast<DWORD>(total_ms);
    cto.WriteTotalTimeoutMultiplier = 0;
    cto.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(port->h, &cto) != 0;
}

int Plat_portwrite(PlatPort* port, const uint8_t* data, int count, PlatEvent done)
{
    if (!usable(port))
        return 0;
    if (port->writing || count < 0)
        return fail_with(ERROR_BUSY);
    std::memset(&port->write_ovl, 0, sizeof port->write_ovl);
    port->write_ovl.hEvent = Plat_eventhandle(done);
    // Completion sets the event, also when the write completes at once.
    if (!WriteFile(port->h, data, static_cast<DWORD>(count), nullptr, &port->write_ovl) &&
        GetLastError() != ERROR_IO_PENDING)
        return 0;
    port->writing = true;
    return 1;
}

int Plat_portread(PlatPort* port, uint8_t* data, int count, PlatEvent done)
{
    if (!usable(port))
        return 0;
    if (port->reading || count <= 0)
        return fail_with(ERROR_BUSY);
    std::memset(&port->read_ovl, 0, sizeof port->read_ovl);
    port->read_ovl.hEvent = Plat_eventhandle(done);
    port->read_data = data;
    port->read_count = static_cast<DWORD>(count);
    port->read_timed_out = false;
    uint8_t* into = port->read_count <= sizeof port->read_buffer ? port->read_buffer : data;
    if (!ReadFile(port->h, into, static_cast<DWORD>(count), nullptr, &port->read_ovl)) {
        const DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT) {
            // Over before it began: a time-out like any other.
            port->read_timed_out = true;
            SetEvent(port->read_ovl.hEvent);
        } else if (error != ERROR_IO_PENDING) {
            return 0;
        }
    }
    port->reading = true;
    return 1;
}

int Plat_portwaitline(PlatPort* port, PlatEvent done)
{
    if (!usable(port))
        return 0;
    if (port->line_unavailable || port->line_waiting)
        return 1;  // nothing will come; the port works without it
    std::memset(&port->line_ovl, 0, sizeof port->line_ovl);
    port->line_ovl.hEvent = Plat_eventhandle(done);
    port->line_mask = 0;
    if (!WaitCommEvent(port->h, &port->line_mask, &port->line_ovl) && GetLastError() != ERROR_IO_PENDING)
        return 0;
    port->line_waiting = true;
    return 1;
}

int Plat_portwritten(PlatPort* port)
{
    DWORD n = 0;
    if (!GetOverlappedResult(port->h, &port->write_ovl, &n, FALSE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_INCOMPLETE)
            port->writing = false;
        SetLastError(error);
        return -1;
    }
    port->writing = false;
    return static_cast<int>(n);
}

int Plat_portreadcount(PlatPort* port)
{
    DWORD n = 0;
    if (!port->read_timed_out && !GetOverlappedResult(port->h, &port->read_ovl, &n, FALSE)) {
        const DWORD error = GetLastError();
        // Some drivers (Wine's) end a read that timed out without a byte
        // with this error instead of success: it is a time-out all the same.
        if (error != ERROR_TIMEOUT) {
            if (error != ERROR_IO_INCOMPLETE)
                port->reading = false;
            SetLastError(error);
            return -1;
        }
    }
    port->reading = false;
    if (port->read_count <= sizeof port->read_buffer && n > 0)
        std::memcpy(port->read_data, port->read_buffer, n);
    if (n >= port->read_count)
        return static_cast<int>(n);

    // A time-out is judged by when the bytes arrived: what the driver
    // already holds by now is taken, at once, as part of this read.
    COMSTAT stat;
    if (!comm_status(port, &stat))
        return -1;
    DWORD want = port->read_count - n;
    if (stat.cbInQue < want)
        want = stat.cbInQue;
    if (want == 0)
        return static_cast<int>(n);
    OVERLAPPED ovl;
    std::memset(&ovl, 0, sizeof ovl);
    ovl.hEvent = port->topup_event;
    DWORD got = 0;
    if (!ReadFile(port->h, port->read_data + n, want, nullptr, &ovl) && GetLastError() != ERROR_IO_PENDING)
        return -1;
    if (!GetOverlappedResult(port->h, &ovl, &got, TRUE) && GetLastError() != ERROR_TIMEOUT)
        return -1;
    return static_cast<int>(n + got);
}

int Plat_portlineerrors(PlatPort* port)
{
    if (!port->line_waiting)
        return 0;
    port->line_waiting = false;
    DWORD ignored = 0;
    if (!GetOverlappedResult(port->h, &port->line_ovl, &ignored, FALSE)) {
        // The wait itself failed (Wine ends it at once with "operation
        // aborted" and no event): the port works without line-status
        // notification, and the wait is not armed again.
        port->line_unavailable = true;
        return 0;
    }
    COMSTAT stat;
    if (!comm_status(port, &stat))
        return -1;
    int errors = 0;
    for (DWORD flags = port->line_flags; flags; flags &= flags - 1)
        ++errors;
    port->line_flags = 0;
    if (errors == 0 && (port->line_mask & EV_ERR))
        errors = 1;
    return errors;
}

int Plat_portremoved(PlatPort* port, int error)
{
    if (!port || !port->used)
        return 0;
    // What the driver of a pulled-out adapter answers to the handle still open.
    if (static_cast<DWORD>(error) == ERROR_DEVICE_REMOVED || static_cast<DWORD>(error) == ERROR_BAD_COMMAND)
        return 1;
    // Or the port has left the device list.
    char target[512];
    return port->name[0] && QueryDosDeviceA(port->name, target, sizeof target) == 0 &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

const char* Plat_portdevice(const PlatPort* port, int* usb)
{
    // The device list does not say what bus a port sits on.
    if (usb)
        *usb = 0;
    (void)port;
    return "";
}

int Plat_portpurge(PlatPort* port)
{
    if (!usable(port))
        return 0;
    if (port->read_timed_out)
        port->reading = false;
    // A read the driver does not give back is a failed port, not a read
    // that is over: it may still complete into what the next one uses.
    if (!cancel(port, &port->read_ovl, &port->reading))
        return 0;
    return PurgeComm(port->h, PURGE_RXABORT | PURGE_RXCLEAR) != 0;
}

void Plat_portabandon(PlatPort* port)
{
    port->abandoned = true;
    cancel_all(port);
}

int Plat_portclose(PlatPort* port)
{
    if (!port || !port->used)
        return 1;
    // The last frame (the disconnect) leaves with our settings in force:
    // the driver's queue empties, then the UART's FIFO; the driver drops
    // RTS after its last byte.
    DWORD error = 0;
    if (!port->abandoned && !port->stuck && !drain(port)) {
        error = GetLastError();
        PurgeComm(port->h, PURGE_TXABORT | PURGE_TXCLEAR);  // what could not leave is dropped
    }
    cancel_all(port);
    // The settings found at open come back once the last byte is gone, but
    // with RTS low: theirs could raise it again (RTS_CONTROL_ENABLE) after
    // we are gone and jam the bus.
    if (port->timeouts_saved)
        SetCommTimeouts(port->h, &port->saved_timeouts);
    if (port->dcb_saved && !port->stuck) {
        DCB saved = port->saved_dcb;
        saved.fRtsControl = RTS_CONTROL_DISABLE;
        SetCommState(port->h, &saved);
    }
    CloseHandle(port->h);
    CloseHandle(port->topup_event);
    CloseHandle(port->claim);
    if (port->stuck) {
        // An operation the driver never ended may still complete into this
        // slot's OVERLAPPED or buffer: the slot is left as it is, unused.
        port->h = INVALID_HANDLE_VALUE;
    } else {
        std::memset(static_cast<void*>(port), 0, sizeof *port);
    }
    if (error == PLAT_ERROR_NODRAIN) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

void Plat_portsquiet()
{
    for (PlatPort& port : ports) {
        if (!port.used || port.h == INVALID_HANDLE_VALUE)
            continue;
        PurgeComm(port.h, PURGE_TXABORT | PURGE_TXCLEAR);
        EscapeCommFunction(port.h, CLRRTS);
    }
}
