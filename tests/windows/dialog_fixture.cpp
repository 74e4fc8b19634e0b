// Writes the firmware folder of the dialog's end-to-end test into the
// working directory: RAX.HEX and ZUN.HEX, and beside them the images the
// simulated machine must end up with (EXPECTED/<UNIT>.bin, .base, .start).
#include <cstdio>

#include "unit_files.h"

int main()
{
    tvtest::HexOptions rax;
    tvtest::HexOptions zun;
    zun.record_bytes = 20;
    zun.start_segment = 0x1234;
    zun.start_offset = 0xABCD;
    const bool ok = wintest::write_unit_files("RAX", tvtest::firmware_image(11, 0x80000, 24 * 1024 + 3, 3), rax) &&
                    wintest::write_unit_files("ZUN", tvtest::firmware_image(12, 0x90000, 6 * 1024 + 9, 4, 0x40), zun);
    if (!ok)
        std::fprintf(stderr, "dialog_fixture: cannot write the firmware folder\n");
    return ok ? 0 : 1;
}
