/*
 * Spells raw bytes and a broken-down time as fixed text; both functions work on their arguments
 * alone and keep no state.
 */
#include "record/record_text.h"

namespace record {

std::string hex_text(const uint8_t* bytes, size_t n)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // High half first: byte 0x0a gives "0a".
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 15];
    }
    return text;
}

std::string utc_text(const std::tm& utc)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace record
