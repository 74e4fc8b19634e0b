// The SHA-256 of bytes in memory as the reports write it: lower-case hex.
#include "record/record.h"

namespace record {

std::string sha256_hex(const void* data, size_t size)
{
    uint8_t digest[32];
    if (!sha256_bytes(data, size, digest))
        return {};
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += HEX[byte >> 4];
        text += HEX[byte & 15];
    }
    return text;
}

}  // namespace record
