// The end of a run: the result text and the ten statistics as plain text,
// or everything as one JSON object.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "texts/texts.h"
#include "cli/view.h"

namespace cli {

struct RunSummary {
    texts::Outcome outcome = texts::Outcome::Success;
    bool interrupted = false;
    std::string port;         // "COM1" ...
    std::string device;       // the device path opened
    bool simulated = false;
    int eeprom_row = -1;      // index into rows, -1 without the erase
    std::vector<std::string> files;  // per row: HEX file name ("" for EEPROM)
    std::vector<std::string> messages;
};

void Report_text(const RunSummary& summary, FILE* out);
std::string Report_json(const RunSummary& summary, const std::vector<Row>& rows);

}  // namespace cli
