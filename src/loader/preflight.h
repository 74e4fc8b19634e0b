// The check before the first frame. Before a run opens its port, each
// selected unit's file is read once, whole, into memory and checked to its
// end with the download's own HEX reader and address window. The run then
// sends from those very bytes (Load_image): a file that is bad refuses the
// run before the EEPROM is erased or any unit is touched, and a file changed
// on disk after the check never reaches the machine. Everything here is
// done, and allocated, before the port opens.
//
// Preflight_run takes its steps in this order and stops at the first
// refusal:
//   1. find and read: a unit without a `path` is looked up by its `file`
//      name in the working directory (the firmware folder), ignoring the
//      case of its letters (Preflight_find); two names that differ only in
//      case refuse the run. Each file is then read whole into `bytes`.
//   2. the further checks in `checks`, in their order: each one sees every
//      unit's path and bytes as read, and may refuse the run with a reason.
//      This is the one place for another check of what will be sent (a
//      release's manifest and signature, say): it must judge `bytes`, never
//      read the file again, so that what it passed is what is sent.
//   3. the HEX check of each unit's bytes, in the order of `units`: the
//      reader's format errors (which write HEXDUMP.ERR and HEXDUMP.TXT in
//      the working directory, as a failed download always has) and the
//      address window (Load_checkrun), each with the line of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A unit's file larger than this is refused unread: no unit's firmware
// comes near it (the whole download window is 448 KiB of data).
constexpr uint64_t PREFLIGHT_MAX_FILE = uint64_t{64} << 20;

struct PreflightUnit {
    // Given by the caller.
    int station = 0;          // 0..10, the unit's station
    std::string name;         // "RAX" ...
    std::string file;         // its file's name in the folder, "RAX.HEX" ...
    std::string path;         // a file chosen by the operator instead; "" to look `file` up.
                              // After Preflight_run: the path that was read.
    // Filled by Preflight_run.
    std::vector<uint8_t> bytes;  // the whole file as read: what the download sends from
    uint32_t data_bytes = 0;  // data bytes the download sends (after a passed HEX check)
    uint32_t frames = 0;      // data frames it takes
    uint32_t start = 0;       // start address CS << 16 | IP; 0 without one
};

struct PreflightRefusal {
    int unit = -1;            // index into `units` of the unit refused; -1: none in particular
    std::string path;         // the file concerned; "" when no single file is
    std::string text;         // why: the reader's own text for a HEX error, the system's
                              // reason for a file that cannot be read, a check's reason
    int32_t line = 0;         // line of the file where a HEX error was found; 0: none applies
    bool dumps = false;       // HEXDUMP.ERR and HEXDUMP.TXT were written for it
    std::string by;           // what refused: "file" (finding, reading), "hex" (the reader
                              // or the address window), or the name of a further check
};

struct Preflight;

// A further check (step 2): returns 1 to let the run go on, or 0 with
// `refusal` filled: at least `text`, and `unit` and `path` when one unit's
// file is the reason. `context` is the check's own, given with it.
using PreflightCheckFn = int (*)(void* context, const Preflight& preflight, PreflightRefusal* refusal);

struct PreflightCheck {
    const char* name;         // names the check in the refusal's `by` ("release")
    PreflightCheckFn check;
    void* context;
};

struct Preflight {
    std::vector<PreflightUnit> units;   // the units to download, in station order
    std::vector<PreflightCheck> checks; // further checks, run in this order
    PreflightRefusal refusal;           // why Preflight_run returned 0
};

// Finds, reads and checks every unit of `preflight`. Returns 1 when the run
// may open its port and send, 0 with `refusal` filled when it must not.
int Preflight_run(Preflight* preflight);

// The refusal in one line for the operator: "RAX.HEX line 12: Error in
// Intel Hex-file. Record checksum wrong", "SEV.HEX: is a directory", or the
// unit's name ("RAX: the folder holds ...") when no single file is named.
std::string Preflight_message(const Preflight& preflight);

// The entries of `folder` ("" for the working directory) whose name is
// `name` but for the case of its letters, sorted: none when it is missing,
// two or more when they differ only in case. (On Windows, whose file
// system ignores case, `name` itself when it exists.)
std::vector<std::string> Preflight_find(const std::string& folder, const std::string& name);

// Reads a whole file into `bytes`; 0 with `error` ("is a directory",
// "cannot be opened: ...", "cannot be read: ...", "is larger than 64 MiB...")
// when it cannot.
int Preflight_readfile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// What the HEX check found in one file.
struct HexRun {
    uint32_t first;  // linear address of the first byte
    uint32_t end;    // address after the last byte
};
struct HexCheck {
    std::string error;          // "" when the file is good
    int32_t line = 0;           // the error's line in the file, 0 when none applies
    bool dumps = false;         // the error wrote HEXDUMP.ERR and HEXDUMP.TXT
    std::vector<HexRun> runs;   // contiguous blocks, in file order
    uint32_t bytes = 0;         // data bytes
    uint32_t frames = 0;        // data frames a download sends
    uint32_t start = 0;         // CS << 16 | IP
};

// Reads a file's bytes to the end with the download's reader and address
// window, as Load_image will send them. With `dumps` a format error writes
// the diagnostic files, as in a download; without, nothing is written (the
// check command). Returns 1 when the file is good.
int Preflight_hex(const uint8_t* bytes, uint32_t size, int dumps, HexCheck* out);
