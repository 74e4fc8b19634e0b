// The download sequencer. Frames live in 33 preallocated buffers: the pool
// hands them out, the unit's transmit FIFO carries them to the link master,
// which gives them back once they are acknowledged or discarded.
#include "loader/load.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "loader/intelhex.h"
#include "serial/event.h"

namespace {

constexpr const char* MODULE = "load";
constexpr int UNIT_RAX = 0;  // station of the unit that erases the EEPROM

// Data payload: sequence number, 32-bit address, then the data bytes.
constexpr int PAYLOAD = 5;        // frame offset of the payload
constexpr int DATA_HEADER = 5;    // sequence byte and address
constexpr int END_PAYLOAD = 4;    // start address

FrameBuffer buffers[NBUFFERS];
LoadCallback callback = nullptr;
NotifyFn notify = nullptr;
// Message for a file that cannot be opened; no allocation on the way.
char open_message[512];
// The file error that ended the last unit, and its line; null: none.
const char* file_error = nullptr;
int32_t file_errorline = 0;

void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void tell(const char* filename, const char* text)
{
    if (notify != nullptr)
        notify(filename, text);
}

// A unit's file ends its download: kept for Load_fileerror, told to the operator.
void file_failed(const char* filename, const char* text, int32_t line)
{
    file_error = text;
    file_errorline = line;
    tell(filename, text);
}

int go_on()
{
    return callback == nullptr || callback() != 0;
}

// The station acknowledged a frame: its data bytes are confirmed.
void confirmed(int, const FrameBuffer* buffer)
{
    if (buffer->frame[4] == CMD_DATA && buffer->length > DATA_HEADER)
        load_confirmed += buffer->length - DATA_HEADER;
}

void queue_end(int unit, FrameBuffer** txbuf)
{
    (*txbuf)->length = END_PAYLOAD;
    put_le32(&(*txbuf)->frame[PAYLOAD], Hexfile_startaddr());
    Frame_build((*txbuf)->frame, static_cast<uint8_t>(unit), CMD_END, END_PAYLOAD);
    Fifo_put(&txfifo[unit], txbuf);
}

// Opens a unit's file. A directory of that name would open and then read
// as an empty file: it is refused as what it is.
int open_unit_file(const char* filename)
{
    struct stat st {};
    if (::stat(filename, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return 0;
    }
    return Hexfile_open(filename);
}

}  // namespace

Fifo pool_fifo;
Fifo txfifo[MAXSTATION];
uint8_t station_status[MAXSTATION];
int32_t load_state = 0;
int32_t load_percent = 0;
int32_t load_bytes = 0;
int32_t load_confirmed = 0;

void Load_setnotify(NotifyFn fn)
{
    notify = fn;
}

const char* Load_checkrun(uint32_t* prev_end, uint32_t address, uint16_t count)
{
    if (address < *prev_end)
        return "ERROR IN HEXFILE: Duplicate address";
    const uint32_t end = address + count;
    if (end > APPL_RESTART_VECTOR_ADDR)
        return "ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR";
    *prev_end = end;
    return nullptr;
}

int Load_open(int port, LoadCallback cb)
{
    Fifo_initpool(&pool_fifo, "POOL", buffers, NBUFFERS);
    if (!Link_open(port, 0, &pool_fifo))
        return 0;
    Link_setack(confirmed);
    for (Fifo& fifo : txfifo)
        Fifo_init(&fifo, "TX", TXFIFO_MAX);
    callback = cb;
    return 1;
}

int Load_erase()
{
    if (!Link_attach(UNIT_RAX, &txfifo[UNIT_RAX], &station_status[UNIT_RAX])) {
        // A closed or fatal link: nothing is queued where no one would send it.
        load_state = Link_state();
        return 0;
    }
    FrameBuffer* txbuf = nullptr;
    TV_ASSERT(MODULE, Fifo_get(&pool_fifo, &txbuf));
    txbuf->length = 0;
    Frame_build(txbuf->frame, UNIT_RAX, CMD_ERASE, 0);
    // A full FIFO is tested here, so that the failure names this call.
    TV_ASSERT_TEXT(MODULE, !Fifo_full(&txfifo[UNIT_RAX]) && Fifo_put(&txfifo[UNIT_RAX], &txbuf),
                   "Fifo_put(&txfifo[UNIT_RAX], &txbuf)");

    int result = 0;
    for (;;) {
        load_state = Link_state();
        if (load_state == LINK_FATAL)
            break;
        const uint8_t status = station_status[UNIT_RAX];
        if (status == STATUS_FATAL || status == STATUS_NOT_CONNECTED)
            break;
        if (callback != nullptr && callback() == 0)
            break;
        if (status == STATUS_EEPROM_ERASED) {
            result = 1;
            break;
        }
        Event_wait();
    }
    Link_detach(UNIT_RAX);
    return result;
}

namespace {

// One unit's download from the reader's open file (Hexfile_open or
// Hexfile_openbytes already done by `open`), which is closed at the end.
int download(int unit, const char* filename, int (*open)(const char* filename, const uint8_t* bytes,
                                                        uint32_t size),
             const uint8_t* bytes, uint32_t size)
{
    TV_ASSERT(MODULE, unit >= 0 && unit < MAXSTATION);
    file_error = nullptr;
    file_errorline = 0;
    const int attached = Link_attach(unit, &txfifo[unit], &station_status[unit]);
    load_bytes = 0;
    load_confirmed = 0;
    if (!attached) {
        load_state = Link_state();
        return 0;
    }
    if (!open(filename, bytes, size)) {
        std::snprintf(open_message, sizeof open_message, "Cannot open the HEX file %s: %s",
                      filename, std::strerror(errno));
        file_failed(filename, open_message, 0);
        Link_detach(unit);
        return 0;
    }

    uint8_t sequence = 0;
    int32_t eof = 0;
    bool end_queued = false;
    int result = 0;
    uint32_t prev_end = APPL_START_ADDR;
    FrameBuffer* txbuf = nullptr;

    while (go_on()) {
        load_state = Link_state();
        if (load_state == LINK_FATAL)
            break;
        const uint8_t status = station_status[unit];
        if (status == STATUS_FATAL || status == STATUS_NOT_CONNECTED)
            break;
        // Code 3 ends the unit with success whenever it comes, also before
        // the end frame: the station decides when it holds its firmware.
        if (status == STATUS_DONE) {
            result = 1;
            break;
        }
        if (!end_queued && !Fifo_full(&txfifo[unit]) && load_state == LINK_CONNECTED &&
            Fifo_get(&pool_fifo, &txbuf)) {
            if (eof) {
                queue_end(unit, &txbuf);
                end_queued = true;
            } else {
                uint8_t* payload = &txbuf->frame[PAYLOAD];
                payload[0] = sequence++;
                uint32_t address = 0;
                Hexfile_read(&address, payload + DATA_HEADER, MAXDATA, &txbuf->length,
                             &load_percent, &eof);
                const uint16_t count = txbuf->length;
                const char* error = Hexfile_error();
                int32_t line = Hexfile_errorline();
                if (error == nullptr && count != 0) {
                    error = Load_checkrun(&prev_end, address, count);
                    line = error != nullptr ? Hexfile_runline() : 0;
                }
                if (error != nullptr) {
                    // The file goes no further: its text reaches the operator
                    // and the buffer in hand returns to the pool unsent.
                    file_failed(filename, error, line);
                    Fifo_put(&pool_fifo, &txbuf);
                    break;
                }
                if (count == 0) {
                    if (eof) {
                        queue_end(unit, &txbuf);
                        end_queued = true;
                    } else {
                        Fifo_put(&pool_fifo, &txbuf);  // nothing to send this turn
                    }
                } else {
                    put_le32(payload + 1, address);
                    load_bytes += count;
                    txbuf->length = static_cast<uint16_t>(count + DATA_HEADER);
                    Frame_build(txbuf->frame, static_cast<uint8_t>(unit), CMD_DATA,
                                txbuf->length);
                    Fifo_put(&txfifo[unit], &txbuf);
                }
            }
        }
        Event_wait();
    }
    if (txbuf != nullptr)
        Fifo_put(&pool_fifo, &txbuf);
    Link_detach(unit);
    Hexfile_close();
    return result;
}

int open_file(const char* filename, const uint8_t*, uint32_t)
{
    return open_unit_file(filename);
}

int open_bytes(const char*, const uint8_t* bytes, uint32_t size)
{
    return Hexfile_openbytes(bytes, size);
}

}  // namespace

int Load_unit(int unit, const char* filename)
{
    return download(unit, filename, open_file, nullptr, 0);
}

int Load_image(int unit, const char* filename, const uint8_t* bytes, uint32_t size)
{
    return download(unit, filename, open_bytes, bytes, size);
}

const char* Load_fileerror(int32_t* line)
{
    if (line != nullptr)
        *line = file_error != nullptr ? file_errorline : 0;
    return file_error;
}

void Load_close()
{
    Link_close();
    if (callback != nullptr)
        callback();
    load_percent = 0;
    load_bytes = 0;
    load_confirmed = 0;
}
