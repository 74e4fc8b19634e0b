/*
 * Writes one text line to a trace file for each frame the link layer reports. Trace_open prepares
 * the file, the start time and the station before it hands trace_line to the link, and Trace_close
 * withdraws it before closing the file. trace_line adds the time and leaves the wording to
 * Trace_describe, which touches none of the shared state and so also works without an open trace.
 */
#include "cli/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/version.h"
#include "link/link.h"
#include "wire/frame.h"

namespace cli {

namespace {

FILE* trace_file = nullptr;
// Must outlive the open stream, hence static. Lines can stay in this 1 MiB buffer until it fills
// or the file is closed.
char trace_buffer[1 << 20];
timespec trace_start{};
// Station of the last frame sent, used to label the answers that follow; -1 prints as "-".
int last_station = -1;

std::string station_text(int station)
{
    if (station == STATION_ALL)
        return "ALL";
    if (station < 0)
        return "-";
    return std::to_string(station);
}

// Lowest byte first: 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads the command at byte 4, so the caller must have checked for at least 5 bytes.
std::string describe_command(const uint8_t* frame, int length)
{
    char text[96];
    switch (frame[4]) {
    case CMD_POLL: return "POLL";
    case CMD_DISCONNECT: return "DISCONNECT";
    case CMD_ERASE: return "ERASE";
    case CMD_DATA:
        // The address ends at byte 9; a shorter frame is named without its fields.
        if (length >= 10) {
            std::snprintf(text, sizeof text, "DATA seq %u addr 0x%05X bytes %d", frame[5],
                          le32(frame + 6), length - 13);
            return text;
        }
        return "DATA";
    case CMD_END:
        if (length >= 9) {
            // Printed as two 16-bit halves: 0x12345678 gives "1234:5678".
            uint32_t start = le32(frame + 5);
            std::snprintf(text, sizeof text, "END start %04X:%04X", start >> 16, start & 0xFFFF);
            return text;
        }
        return "END";
    default:
        std::snprintf(text, sizeof text, "CMD 0x%02X", frame[4]);
        return text;
    }
}

// Any result other than RX_OK returns before the frame is read, so only RX_OK needs 5 bytes.
std::string describe_answer(const uint8_t* frame, int result)
{
    switch (result) {
    case RX_OK: break;
    case RX_LENGTH_ERROR: return "LENGTH ERROR";
    case RX_CHECKSUM_ERROR: return "CHECKSUM ERROR";
    case RX_TIMEOUT: return "TIMEOUT";
    default: return "RESULT " + std::to_string(result);
    }
    uint8_t answer = frame[4];
    char text[64];
    std::snprintf(text, sizeof text, "%s %s status %u", (answer & ANSWER_ACK) ? "ACK" : "NAK",
                  (answer & ANSWER_READY) ? "ready" : "busy", answer & ANSWER_STATUS);
    return text;
}

void trace_line(int sent, const uint8_t* frame, int length, int result)
{
    if (!trace_file)
        return;
    if (sent && length >= 5)
        last_station = frame[3];
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still adds up: from 10.9 s to 12.1 s is 2 -
    // 0.8 = 1.2.
    double seconds = static_cast<double>(now.tv_sec - trace_start.tv_sec) +
                     static_cast<double>(now.tv_nsec - trace_start.tv_nsec) / 1e9;
    std::string line = Trace_describe(sent, frame, length, result, last_station);
    std::fprintf(trace_file, "%11.6f %s\n", seconds, line.c_str());
}

}  // namespace

std::string Trace_describe(int sent, const uint8_t* frame, int length, int result, int station)
{
    std::string line;
    if (sent) {
        line = "TX " + station_text(length >= 5 ? frame[3] : -1) + " ";
        line += length >= 5 ? describe_command(frame, length) : "SHORT";
    } else {
        line = "RX " + station_text(station) + " ";
        // A frame accepted with under 5 bytes is shown as a length error, which keeps
        // describe_answer from reading past its end.
        line += (result == RX_OK && length >= 5) ? describe_answer(frame, result)
                                                 : describe_answer(frame, result == RX_OK ? RX_LENGTH_ERROR : result);
    }
    line += " len " + std::to_string(length);
    return line;
}

bool Trace_open(const std::string& path, std::string* error)
{
    trace_file = std::fopen(path.c_str(), "w");
    if (!trace_file) {
        *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The buffer has to be set before the first output to the stream.
    std::setvbuf(trace_file, trace_buffer, _IOFBF, sizeof trace_buffer);
    std::fprintf(trace_file, "# tervak-cli %s\n", TERVAK_VERSION);
    clock_gettime(CLOCK_MONOTONIC, &trace_start);
    last_station = -1;
    Link_settrace(trace_line);
    return true;
}

void Trace_close()
{
    Link_settrace(nullptr);
    if (trace_file) {
        std::fclose(trace_file);
        trace_file = nullptr;
    }
}

}  // namespace cli
