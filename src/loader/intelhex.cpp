#include "loader/intelhex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes as they are in the file: no CR-LF translation on Windows.
#ifdef _WIN32
constexpr int OPEN_FLAGS = O_RDONLY | O_BINARY;
#else
constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC;
#endif

const char* const ERR_RECORD_MARK = "Error in Intel Hex-file. Missing record mark (:)";
const char* const ERR_RECORD_TYPE = "Error in Intel Hex-file. Invalid record type";
const char* const ERR_ADDRESS = "Error in Intel Hex-file. Record address less than expected address";
const char* const ERR_CHECKSUM = "Error in Intel Hex-file. Record checksum wrong";
const char* const ERR_END_OF_FILE = "Unexpected end-of-file in Intel hex-file";
const char* const ERR_HEX_DIGIT = "Error in Intel Hex-file. Invalid hex digit";

const char* const DUMP_ERR_NAME = "HEXDUMP.ERR";
const char* const DUMP_TXT_NAME = "HEXDUMP.TXT";

enum RecordType : uint8_t { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START = 3 };

// The reader's whole state; one file at a time.
int hex_fd = -1;
uint8_t hex_buffer[HEX_BUFSIZE];
int32_t hex_bufcount = 0;    // bytes the last read put into the buffer
int32_t hex_bufindex = 0;    // next character to consume
uint32_t hex_bufoffset = 0;  // file offset of the buffer's first byte
uint32_t hex_filelength = 0;
uint16_t hex_segment = 0;
uint16_t hex_offset = 0;     // load offset of the next data byte
uint8_t hex_remaining = 0;   // data bytes of the current record still to hand out
uint8_t hex_checksum = 0;    // sum of every byte decoded since open
uint16_t hex_startsegment = 0;
uint16_t hex_startoffset = 0;
const char* hex_error = nullptr;  // the format error that ended the file
int32_t hex_errorline = 0;        // its line in the file, from 1
// Line ends ('\n') in the file before the buffer, counted once per refill,
// and the last character of the buffer before it: the line of an error is
// worked out only when one happens.
uint32_t hex_buflines = 0;
char hex_prevlast = 0;
bool hex_dumps = true;            // a format error writes the diagnostic files
uint32_t hex_runoffset = 0;       // file offset of the last run's first data character
// A file already in memory (Hexfile_openbytes) instead of an open file: its
// bytes are handed to the buffer as a read of the file would hand them.
const uint8_t* hex_source = nullptr;
uint32_t hex_sourcesize = 0;
uint32_t hex_sourcepos = 0;

// Capture of every character consumed. The area, once obtained, is kept for
// the files that follow: giving 2 MB back and faulting it in again for every
// file is what a process reading many files (several units, a fuzzer) would
// otherwise spend most of its time on.
char* dump_area = nullptr;
int32_t dump_count = 0;

void Hexdump_empty()
{
    dump_count = 0;
}

// The capture area. Every character of a file passes through it, so a
// large file would touch hundreds of small pages one fault at a time. The
// area is a block aligned to the huge-page size and advised as such, which
// the kernel maps with one fault where transparent huge pages are enabled;
// it is obtained once per process, so a small file's share of zeroing a
// huge page is paid at most once.
char* Hexdump_alloc()
{
#ifdef _WIN32
    // No huge-page advice on Windows: one plain block.
    return static_cast<char*>(std::malloc(HEX_CAPTURE));
#else
    void* area = std::aligned_alloc(HEX_CAPTURE_BLOCK, HEX_CAPTURE_BLOCK);
    if (area != nullptr)
        madvise(area, HEX_CAPTURE_BLOCK, MADV_HUGEPAGE);  // only advice; may be refused
    return static_cast<char*>(area);
#endif
}

// Captures one consumed character. The area is obtained at the first one;
// once full, capturing stops.
void Hexdump_putc(char ch)
{
    if (!hex_dumps)
        return;
    if (dump_area == nullptr)
        dump_area = Hexdump_alloc();
    if (dump_area != nullptr && dump_count < HEX_CAPTURE)
        dump_area[dump_count++] = ch;
}

// Captures characters consumed as a block, as Hexdump_putc would one by one.
void Hexdump_putspan(const uint8_t* from, int32_t n)
{
    if (!hex_dumps || n <= 0)
        return;
    if (dump_area == nullptr)
        dump_area = Hexdump_alloc();
    if (dump_area == nullptr)
        return;
    n = std::min(n, HEX_CAPTURE - dump_count);
    std::memcpy(dump_area + dump_count, from, static_cast<size_t>(n));
    dump_count += n;
}

void Hexdump_write()
{
    if (std::FILE* f = std::fopen(DUMP_TXT_NAME, "wb")) {
        if (dump_count > 0)
            std::fwrite(dump_area, 1, static_cast<size_t>(dump_count), f);
        std::fflush(f);
        std::fclose(f);
    }
    Hexdump_empty();
}

void Hexdump_error(const char* text)
{
    if (std::FILE* f = std::fopen(DUMP_ERR_NAME, "wb")) {
        std::fputs(text, f);
        std::fflush(f);
        std::fclose(f);
    }
    Hexdump_write();
}

uint32_t count_lines(const uint8_t* from, int32_t n)
{
    return n > 0 ? static_cast<uint32_t>(std::count(from, from + n, '\n')) : 0;
}

// The line of the character last consumed, where every error is found; a
// line end itself belongs to the line it ends. Line 1 before any character.
int32_t Hexfile_line()
{
    if (hex_bufindex > 0 && hex_bufindex <= hex_bufcount)
        return static_cast<int32_t>(hex_buflines + count_lines(hex_buffer, hex_bufindex - 1)) + 1;
    // The refill after the buffer's last character found the end of the file.
    return static_cast<int32_t>(hex_buflines) + (hex_prevlast == '\n' ? 0 : 1);
}

// A format error ends the file: the diagnostic files are written once (when
// asked for) and nothing more is read.
void Hexfile_fail(const char* text)
{
    if (hex_error != nullptr)
        return;
    hex_error = text;
    hex_errorline = Hexfile_line();
    if (hex_dumps)
        Hexdump_error(text);
    else
        Hexdump_empty();
}

// Fills the buffer from the file; a failed read counts as the end of the file.
int32_t Hexfile_fill()
{
    if (hex_source != nullptr) {
        const uint32_t n = std::min<uint32_t>(HEX_BUFSIZE, hex_sourcesize - hex_sourcepos);
        if (n > 0)
            std::memcpy(hex_buffer, hex_source + hex_sourcepos, n);
        hex_sourcepos += n;
        return static_cast<int32_t>(n);
    }
    if (hex_fd < 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(hex_fd, hex_buffer, sizeof hex_buffer);
        if (got >= 0)
            return static_cast<int32_t>(got);
        if (errno != EINTR)
            return 0;
    }
}

// Next character of the file, or -1 once the file has ended in an error.
int Hexfile_getc()
{
    if (hex_error != nullptr)
        return -1;
    if (hex_bufindex >= hex_bufcount) {
        hex_buflines += count_lines(hex_buffer, hex_bufcount);
        if (hex_bufcount > 0)
            hex_prevlast = static_cast<char>(hex_buffer[hex_bufcount - 1]);
        hex_bufoffset += static_cast<uint32_t>(hex_bufcount);
        hex_bufcount = Hexfile_fill();
        if (hex_bufcount == 0) {
            Hexfile_fail(ERR_END_OF_FILE);
            return -1;
        }
        hex_bufindex = 0;
    }
    const char ch = static_cast<char>(hex_buffer[hex_bufindex++]);
    Hexdump_putc(ch);
    return static_cast<unsigned char>(ch);
}

// Digit values for decoding whole records at once: 0..15 for a hexadecimal
// digit in either case, NOT_DIGIT (a bit no digit has) for any other character.
constexpr uint8_t NOT_DIGIT = 0x10;
constexpr std::array<uint8_t, 256> make_digit_table()
{
    std::array<uint8_t, 256> t{};
    for (int ch = 0; ch < 256; ++ch)
        t[ch] = ch >= '0' && ch <= '9'   ? static_cast<uint8_t>(ch - '0')
                : ch >= 'A' && ch <= 'F' ? static_cast<uint8_t>(ch - 'A' + 10)
                : ch >= 'a' && ch <= 'f' ? static_cast<uint8_t>(ch - 'a' + 10)
                                         : NOT_DIGIT;
    return t;
}
constexpr std::array<uint8_t, 256> DIGIT = make_digit_table();

// Decodes `n` bytes written as 2n digit characters at `text` into `out`
// without a branch per character; adds them to `*sum`. False when any of
// the characters is no digit (then `out` holds garbage and `*sum` is kept).
inline bool decode_bytes(const uint8_t* text, uint32_t n, uint8_t* out, uint8_t* sum)
{
    unsigned bad = 0;
    unsigned total = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const unsigned high = DIGIT[text[2 * k]];
        const unsigned low = DIGIT[text[2 * k + 1]];
        bad |= high | low;
        const unsigned b = (high << 4 | low) & 0xFF;
        out[k] = static_cast<uint8_t>(b);
        total += b;
    }
    if (bad & NOT_DIGIT)
        return false;
    *sum = static_cast<uint8_t>(*sum + total);
    return true;
}

// Value of a hexadecimal digit in either case, or -1 for any other character.
int Hexfile_digit(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// One digit of a record; a character that is no digit ends the file.
int Hexfile_getdigit()
{
    const int ch = Hexfile_getc();
    if (ch < 0)
        return -1;
    const int value = Hexfile_digit(ch);
    if (value < 0)
        Hexfile_fail(ERR_HEX_DIGIT);
    return value;
}

// Next byte (two digits), added to the running checksum; -1 on an error.
int Hexfile_getbyte()
{
    const int high = Hexfile_getdigit();
    if (high < 0)
        return -1;
    const int low = Hexfile_getdigit();
    if (low < 0)
        return -1;
    const uint8_t b = static_cast<uint8_t>(high << 4 | low);
    hex_checksum = static_cast<uint8_t>(hex_checksum + b);
    return b;
}

// Next word, high byte first; -1 on an error.
int32_t Hexfile_getword()
{
    const int high = Hexfile_getbyte();
    if (high < 0)
        return -1;
    const int low = Hexfile_getbyte();
    if (low < 0)
        return -1;
    return high << 8 | low;
}

// Reads a record from its mark up to its data; records without data are
// read to their end, checksum included. Returns 0 on an error.
int Hexfile_header(bool* end_record)
{
    int ch;
    do {
        ch = Hexfile_getc();
        if (ch < 0)
            return 0;
    } while (ch == ' ' || ch == '\n' || ch == '\r');
    if (ch != ':') {
        Hexfile_fail(ERR_RECORD_MARK);
        return 0;
    }
    const int length = Hexfile_getbyte();
    if (length < 0)
        return 0;
    const int32_t offset = Hexfile_getword();
    if (offset < 0)
        return 0;
    const int type = Hexfile_getbyte();
    if (type < 0)
        return 0;
    hex_offset = static_cast<uint16_t>(offset);

    switch (type) {
    case REC_DATA:
        hex_remaining = static_cast<uint8_t>(length);
        return 1;
    case REC_EOF:
        *end_record = true;
        break;
    case REC_SEGMENT: {
        const int32_t segment = Hexfile_getword();
        if (segment < 0)
            return 0;
        hex_segment = static_cast<uint16_t>(segment);
        break;
    }
    case REC_START: {
        const int32_t cs = Hexfile_getword();
        if (cs < 0)
            return 0;
        hex_startsegment = static_cast<uint16_t>(cs);
        const int32_t ip = Hexfile_getword();
        if (ip < 0)
            return 0;
        hex_startoffset = static_cast<uint16_t>(ip);
        break;
    }
    default:
        Hexfile_fail(ERR_RECORD_TYPE);
        return 0;
    }
    hex_remaining = 0;
    return 1;
}

// Reads the checksum byte that ends a record and tests the record's sum.
int Hexfile_endrecord()
{
    if (Hexfile_getbyte() < 0)
        return 0;
    if (hex_checksum != 0) {
        Hexfile_fail(ERR_CHECKSUM);
        return 0;
    }
    return 1;
}

// Characters consumed so far, in percent of the file.
int32_t Hexfile_progress()
{
    if (hex_filelength == 0)
        return 0;
    const int64_t consumed = static_cast<int64_t>(hex_bufoffset) + hex_bufindex;
    const int64_t percent = consumed * 100 / hex_filelength;
    return percent > 100 ? 100 : static_cast<int32_t>(percent);
}

// Reads at an offset without moving the file's reading position.
ssize_t read_at(int fd, void* data, size_t count, off_t at)
{
#ifdef _WIN32
    const __int64 was = _lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(fd, at, SEEK_SET) < 0)
        return -1;
    const int got = _read(fd, data, static_cast<unsigned>(count));
    _lseeki64(fd, was, SEEK_SET);
    return got;
#else
    return ::pread(fd, data, count, at);
#endif
}

enum FastResult { FAST_NONE, FAST_RECORD, FAST_END };

// The common case in one go: a whole well-formed record inside the buffer,
// with the separators before it, decoded by table with its sum tested and
// its data placed straight into `data`. Whatever else comes (a record across
// the buffer's end, one that does not fit into the run, begins a gap, wraps
// its offset or is malformed in any way) is left untouched to the
// character-by-character path, which finds each error where it is; only the
// separators skipped here stay consumed, as that path would consume them.
FastResult Hexfile_fastrecord(uint8_t* data, uint16_t max, uint16_t* placed, uint32_t* expected,
                              uint32_t* address)
{
    const uint8_t* const buf = hex_buffer;
    const int32_t n = hex_bufcount;
    int32_t i = hex_bufindex;
    while (i < n && (buf[i] == ' ' || buf[i] == '\n' || buf[i] == '\r'))
        ++i;
    if (i != hex_bufindex) {
        Hexdump_putspan(buf + hex_bufindex, i - hex_bufindex);
        hex_bufindex = i;
    }
    // Mark, length, offset, type and checksum: 11 characters at least.
    if (n - i < 11 || buf[i] != ':')
        return FAST_NONE;
    uint8_t head[4];
    uint8_t sum = hex_checksum;
    if (!decode_bytes(buf + i + 1, 4, head, &sum))
        return FAST_NONE;
    const uint8_t length = head[0];
    const uint16_t offset = static_cast<uint16_t>(head[1] << 8 | head[2]);
    uint32_t body;  // bytes after the type byte, the checksum included
    switch (head[3]) {
    case REC_DATA: body = length + 1u; break;
    case REC_EOF: body = 1; break;
    case REC_SEGMENT: body = 3; break;
    case REC_START: body = 5; break;
    default: return FAST_NONE;
    }
    const int32_t total = static_cast<int32_t>(9 + 2 * body);
    if (n - i < total)
        return FAST_NONE;
    const uint8_t* const text = buf + i + 9;
    if (head[3] == REC_DATA && length != 0) {
        const uint32_t a = static_cast<uint32_t>(hex_segment) * 16 + offset;
        if ((*placed != 0 && a != *expected) || *placed + length > max || offset + length > 0x10000u)
            return FAST_NONE;
        uint8_t check;
        if (!decode_bytes(text, length, data + *placed, &sum) || !decode_bytes(text + 2 * length, 1, &check, &sum) ||
            sum != 0)
            return FAST_NONE;
        if (*placed == 0) {
            *address = a;
            hex_runoffset = hex_bufoffset + static_cast<uint32_t>(i) + 9;
        }
        *placed = static_cast<uint16_t>(*placed + length);
        *expected = a + length;
        hex_offset = static_cast<uint16_t>(offset + length);
    } else {
        uint8_t fields[5];  // a segment or start address and the checksum
        if (!decode_bytes(text, std::min<uint32_t>(body, sizeof fields), fields, &sum) || sum != 0)
            return FAST_NONE;
        hex_offset = offset;
        if (head[3] == REC_SEGMENT) {
            hex_segment = static_cast<uint16_t>(fields[0] << 8 | fields[1]);
        } else if (head[3] == REC_START) {
            hex_startsegment = static_cast<uint16_t>(fields[0] << 8 | fields[1]);
            hex_startoffset = static_cast<uint16_t>(fields[2] << 8 | fields[3]);
        }
    }
    hex_checksum = sum;
    hex_remaining = 0;
    Hexdump_putspan(buf + i, total);
    hex_bufindex = i + total;
    return head[3] == REC_EOF ? FAST_END : FAST_RECORD;
}

}  // namespace

namespace {

// Closes what was open and forgets everything of the previous file.
void Hexfile_reset()
{
    Hexdump_empty();
    if (hex_fd >= 0)
        ::close(hex_fd);
    hex_fd = -1;
    hex_source = nullptr;
    hex_sourcesize = 0;
    hex_sourcepos = 0;
    hex_error = nullptr;
    hex_errorline = 0;
    hex_buflines = 0;
    hex_prevlast = 0;
    hex_bufcount = 0;
    hex_bufindex = 0;
    hex_bufoffset = 0;
    hex_filelength = 0;
    hex_runoffset = 0;
}

// The state of a file about to be read from its start.
void Hexfile_start(uint32_t length)
{
    hex_filelength = length;
    hex_segment = 0;
    hex_offset = 0;
    hex_remaining = 0;
    hex_checksum = 0;
    hex_startsegment = 0;
    hex_startoffset = 0;
    hex_bufcount = Hexfile_fill();
}

}  // namespace

int Hexfile_open(const char* filename)
{
    Hexfile_reset();
    hex_fd = ::open(filename, OPEN_FLAGS);
    if (hex_fd < 0)
        return 0;  // errno still tells why

    struct stat st {};
    Hexfile_start(::fstat(hex_fd, &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0);
    return 1;
}

int Hexfile_openbytes(const uint8_t* bytes, uint32_t size)
{
    Hexfile_reset();
    // An empty file still needs a source, or it would read as no file at all.
    static const uint8_t nothing = 0;
    hex_source = bytes != nullptr ? bytes : &nothing;
    hex_sourcesize = bytes != nullptr ? size : 0;
    Hexfile_start(hex_sourcesize);
    return 1;
}

void Hexfile_read(uint32_t* address, uint8_t* data, uint16_t max, uint16_t* count,
                  int32_t* percent, int32_t* eof)
{
    uint16_t placed = 0;
    uint32_t expected = 0;
    bool end_record = false;

    while (hex_error == nullptr) {
        if (hex_remaining == 0) {
            const FastResult fast = Hexfile_fastrecord(data, max, &placed, &expected, address);
            if (fast == FAST_END) {
                *eof = 1;
                break;
            }
            if (fast == FAST_RECORD) {
                if (placed >= max || *eof != 0)
                    break;
                continue;
            }
        }
        if (hex_remaining == 0 && !Hexfile_header(&end_record))
            break;
        if (hex_remaining != 0) {
            const uint32_t a = static_cast<uint32_t>(hex_segment) * 16 + hex_offset;
            if (placed != 0 && a != expected) {
                if (a < expected)
                    Hexfile_fail(ERR_ADDRESS);
                // A gap: the record begins the next call's run.
                break;
            }
            expected = a + hex_remaining;
            bool wrapped = false;
            while (hex_remaining > 0 && placed < max && !wrapped) {
                // The bytes whose digits are all in the buffer go as a block.
                const uint32_t block =
                    std::min({static_cast<uint32_t>(hex_remaining), static_cast<uint32_t>(max - placed),
                              static_cast<uint32_t>(std::max(hex_bufcount - hex_bufindex, 0) / 2),
                              0x10000u - hex_offset});
                if (block > 0 && decode_bytes(hex_buffer + hex_bufindex, block, data + placed, &hex_checksum)) {
                    if (placed == 0) {
                        *address = a;
                        hex_runoffset = hex_bufoffset + static_cast<uint32_t>(hex_bufindex);
                    }
                    Hexdump_putspan(hex_buffer + hex_bufindex, static_cast<int32_t>(2 * block));
                    hex_bufindex += static_cast<int32_t>(2 * block);
                    placed = static_cast<uint16_t>(placed + block);
                    hex_remaining = static_cast<uint8_t>(hex_remaining - block);
                    hex_offset = static_cast<uint16_t>(hex_offset + block);
                    wrapped = hex_offset == 0;
                    continue;
                }
                const int b = Hexfile_getbyte();
                if (b < 0)
                    break;
                if (placed == 0) {
                    *address = a;
                    hex_runoffset = hex_bufoffset + static_cast<uint32_t>(hex_bufindex) - 1;
                }
                data[placed++] = static_cast<uint8_t>(b);
                hex_remaining--;
                hex_offset++;
                // The offset wraps inside its segment's 64K window: the rest of
                // the record begins a run of its own at the window's start,
                // however the record falls into calls.
                wrapped = hex_offset == 0;
            }
            if (hex_error != nullptr)
                break;
            if (wrapped && hex_remaining != 0)
                break;
        }
        if (hex_remaining == 0 && !Hexfile_endrecord())
            break;
        if (end_record) {
            *eof = 1;
            break;
        }
        if (placed >= max || *eof != 0)
            break;
    }

    if (hex_error != nullptr) {
        // The caller drops a call that ended in an error: nothing of it counts.
        *count = 0;
        *percent = Hexfile_progress();
        return;
    }
    *count = placed;
    *percent = *eof != 0 ? 100 : Hexfile_progress();
}

uint32_t Hexfile_startaddr()
{
    return static_cast<uint32_t>(hex_startsegment) << 16 | hex_startoffset;
}

const char* Hexfile_error()
{
    return hex_error;
}

int32_t Hexfile_errorline()
{
    return hex_error != nullptr ? hex_errorline : 0;
}

int32_t Hexfile_runline()
{
    if (hex_source != nullptr)
        return static_cast<int32_t>(std::count(hex_source, hex_source + hex_runoffset, '\n')) + 1;
    if (hex_fd < 0)
        return 0;
    // Counted only when asked, by reading the file's start again: a run's
    // first record may lie in a buffer that has since been refilled.
    uint8_t block[4096];
    uint32_t lines = 0;
    off_t at = 0;
    while (at < static_cast<off_t>(hex_runoffset)) {
        const size_t want = std::min<size_t>(sizeof block, static_cast<size_t>(hex_runoffset - at));
        const ssize_t got = read_at(hex_fd, block, want, at);
        if (got <= 0)
            return 0;
        lines += count_lines(block, static_cast<int32_t>(got));
        at += got;
    }
    return static_cast<int32_t>(lines) + 1;
}

void Hexfile_setdumps(int write)
{
    hex_dumps = write != 0;
}

void Hexfile_close()
{
    Hexdump_empty();
    if (hex_fd >= 0)
        ::close(hex_fd);
    hex_fd = -1;
    hex_source = nullptr;
    hex_sourcesize = 0;
    hex_sourcepos = 0;
    hex_bufindex = 0;
    hex_bufcount = 0;
    hex_bufoffset = 0;
    hex_filelength = 0;
}

int32_t Hexdump_count()
{
    return dump_count;
}
