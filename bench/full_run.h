// A run's record as a line PC writes it after a whole download of five
// units, numbered `n` (its machine, host, port and time follow from n), for
// the benchmarks that fill the shared record.
#pragma once

#include <cstdio>
#include <string>

#include "record/history.h"
#include "record/record.h"

namespace benchrun {

inline record::RunRecord full_run(int n)
{
    record::RunRecord run;
    run.run_id = record::new_run_id();
    char time[32];
    std::snprintf(time, sizeof time, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + n / 2000 % 12, 1 + n / 70 % 28,
                  n / 60 % 24, n % 60, n * 7 % 60);
    run.time = time;
    run.version = "2.6.0";
    run.program = "tervak-cli";
    run.host = "line-pc-" + std::to_string(n % 12);
    run.port = "COM" + std::to_string(1 + n % 8);
    run.device = "/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC2" + std::to_string(n % 8) + "-if00-port0";
    run.machine = "SN-" + std::to_string(100000 + n);
    run.eeprom = true;
    run.eeprom_result = "succeeded";
    const char* names[] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};
    for (int u = 0; u < 5; ++u)
        run.units.push_back({.unit = names[u],
                             .file = std::string("/srv/firmware/v4.12/") + names[u] + ".HEX",
                             .sha256 = "750090aa01e4d31b413eae0fa8d30e73b8c369f4a7597d39165eb8b51ff167d7",
                             .result = "succeeded", .status = "SUCCESSFULLY DONE", .status_code = 3, .cause = "",
                             .bytes = 458736, .bytes_confirmed = 458736, .seconds = 138.4 + u});
    run.outcome = "success";
    run.exit_status = 0;
    const char* keys[] = {"poll_frames",        "data_frames",         "ack_frames",           "nak_frames",
                          "retransmissions",    "line_status_errors",  "char_timeout_errors",  "frame_timeout_errors",
                          "frame_length_errors", "frame_checksum_errors"};
    for (int i = 0; i < 10; ++i)
        run.statistics.emplace_back(keys[i], 2300 + n % 100 + i);
    return run;
}

}  // namespace benchrun
