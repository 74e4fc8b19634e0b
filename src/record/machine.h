// The machine's identity: its serial number, scanned from its plate or typed
// by the operator, checked the same way by the dialog and by tervak-cli.
#pragma once

#include <string>

namespace record {

constexpr size_t MACHINE_SERIAL_MAX = 64;  // characters

// The serial number as given, with the blanks around it dropped. `why` is ""
// when it can be recorded, else says why not: empty, longer than 64
// characters, or a character other than the printable ASCII ones (letters,
// digits, signs and blanks) that serial plates and barcodes carry; a
// scanner's Tab or a stray control character is refused rather than stored.
std::string machine_serial(const std::string& given, std::string* why);

}  // namespace record
