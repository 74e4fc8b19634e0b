// The widths, in characters, of the shared record's text columns: the
// tables are made with them, and a run is refused when it is queued if a
// text does not fit (named, never cut), so what waits can be stored.
#pragma once

#include <cstddef>

namespace record {

constexpr size_t W_RUN_ID = 36, W_HOST = 255, W_PROGRAM = 32, W_VERSION = 32, W_PORT = 255, W_DEVICE = 1024,
                 W_MACHINE = 64, W_RELEASE_NAME = 255, W_RELEASE_VERSION = 64, W_SIGNED_BY = 255,
                 W_RESULT = 16, W_UNIT = 8, W_FILE = 1024, W_STATUS = 64, W_SHA256 = 64;

}  // namespace record
