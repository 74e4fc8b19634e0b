/*
 * Wraps payloads into line frames and judges received ones; both directions use one checksum
 * routine, so they cover the same bytes.
 */
#include "wire/frame.h"

void Frame_build(uint8_t* frame, uint8_t station, uint8_t command, uint16_t length)
{
    // Without payload total is 8: the sum goes to offsets 5 and 6, EOT to 7.
    const uint16_t total = static_cast<uint16_t>(length + MINFRAME);
    frame[0] = STX;
    frame[1] = static_cast<uint8_t>(total & 0xFF);
    frame[2] = static_cast<uint8_t>(total >> 8);
    frame[3] = station;
    frame[4] = command;
    const uint16_t sum = Frame_checksum(frame, total);
    frame[5 + length] = static_cast<uint8_t>(sum & 0xFF);
    frame[6 + length] = static_cast<uint8_t>(sum >> 8);
    frame[7 + length] = EOT;
}

uint16_t Frame_checksum(const uint8_t* frame, uint16_t length)
{
    uint16_t sum = 0;
    // For length 8 this adds bytes 1 to 4. The bound is computed as int, so a length below 5 gives
    // sum 0 instead of wrapping.
    for (uint16_t i = 1; i <= length - 4; ++i)
        sum = static_cast<uint16_t>(sum + frame[i]);
    return sum;
}

int Frame_accept(const uint8_t* frame, uint16_t received, uint16_t expected)
{
    if (received == 0)
        return RX_TIMEOUT;
    // Envelope tests first; the checksum is computed only when they pass.
    // Fewer than 3 bytes cannot hold a length field: it is not read then.
    if (received != expected || received < 3 || frame[0] != STX || Frame_length(frame) != received ||
        frame[received - 1] != EOT)
        return RX_LENGTH_ERROR;
    // The tests above ensure at least 3 bytes, so these offsets stay inside the frame.
    const uint16_t carried = static_cast<uint16_t>(frame[received - 3] | (frame[received - 2] << 8));
    return Frame_checksum(frame, expected) == carried ? RX_OK : RX_CHECKSUM_ERROR;
}
