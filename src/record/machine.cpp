/*
 * Trims a serial number and tells through `why` whether it can be recorded; the trimmed text is
 * returned even when refused, so callers must check `why`.
 */
#include "record/machine.h"

namespace record {

std::string machine_serial(const std::string& given, std::string* why)
{
    // Blanks alone are trimmed, so a Tab at either end is refused below.
    const size_t first = given.find_first_not_of(' ');
    const size_t last = given.find_last_not_of(' ');
    const std::string serial = first == std::string::npos ? "" : given.substr(first, last - first + 1);
    why->clear();
    if (serial.empty())
        *why = "the machine's serial number is empty";
    else if (serial.size() > MACHINE_SERIAL_MAX)
        *why = "the machine's serial number is longer than 64 characters";
    for (char ch : serial) {
        if (ch < 0x20 || ch > 0x7E) {
            *why = "the machine's serial number may hold letters, digits, signs and blanks only";
            break;
        }
    }
    return serial;
}

}  // namespace record
