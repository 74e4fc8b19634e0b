// Downloads that end early, through the real channel: errors in the file,
// a station or a link that fails, an operator who stops, a port that goes
// away. Whatever happens, the station is detached, the file closed and all
// buffers return to the pool.
#include <sys/stat.h>

#include "load_fixture.h"

namespace loadtest {
namespace {

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Reads the little-endian load address of a data frame from bytes 6 to 9, just after the sequence
// number at index 5: 00 00 08 00 gives 0x80000. The frame must hold at least ten bytes.
uint32_t address_of(const std::vector<uint8_t>& frame)
{
    return static_cast<uint32_t>(frame[6]) | static_cast<uint32_t>(frame[7]) << 8 |
           static_cast<uint32_t>(frame[8]) << 16 | static_cast<uint32_t>(frame[9]) << 24;
}

// The values count up from `first` and wrap at 256, so bytes(16, 1) holds 0x01 to 0x10.
std::vector<uint8_t> bytes(int count, uint8_t first)
{
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return out;
}

// ---- errors in the file -------------------------------------------------

struct FileError {
    const char* name;
    std::string text;       // the HEX file
    const char* message;    // what the operator is told
    // True for the errors found in the records themselves, false for the two window texts, after
    // which neither file may exist.
    bool diagnostic_files;  // the reader's HEXDUMP.ERR and HEXDUMP.TXT
    // The bound is exclusive: with 0x80010, bytes 0x80000 to 0x8000F may have gone out before the
    // error was met. A bound of 0x80000 or less means that no data may be sent, because the window
    // starts there.
    uint32_t valid_below;   // every byte that may be sent lies below this address
};

inline void PrintTo(const FileError& value, std::ostream* os)
{
    *os << value.name;
}

std::string lines(const std::vector<std::string>& records)
{
    std::string text;
    for (const std::string& r : records)
        text += r + "\r\n";
    return text;
}

const char* const DUPLICATE = "ERROR IN HEXFILE: Duplicate address";
const char* const TOO_HIGH = "ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR";

class LoadFileError : public LoadRun, public ::testing::WithParamInterface<FileError> {};

// Unit 1 gets the faulty text and unit 2 a good image. File, fifo and note are checked straight
// after the failed Load_unit, because the second unit and Load_close could hide something left
// behind by the first.
TEST_P(LoadFileError, EndsTheUnitWithItsTextAndSendsNothingMoreOfTheFile)
{
    start();
    write_text(1, GetParam().text);
    write_hex(2, tvtest::make_image(41, {{0x80000, 3000}}));
    open_link();
    EXPECT_EQ(Load_unit(1, unit_file(1).c_str()), 0);
    EXPECT_FALSE(holds_open(unit_file(1))) << "the file is closed";
    EXPECT_TRUE(Fifo_empty(&txfifo[1])) << "the station is detached";
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].caption, unit_file(1));
    EXPECT_EQ(notes()[0].text, GetParam().message);
    // Both names are relative, so they are looked up in the directory that SetUp made for this one
    // test. Files from another case cannot be found by mistake.
    EXPECT_EQ(exists("HEXDUMP.ERR"), GetParam().diagnostic_files);
    EXPECT_EQ(exists("HEXDUMP.TXT"), GetParam().diagnostic_files);

    // The run goes on with the next unit on the same link.
    EXPECT_EQ(Load_unit(2, unit_file(2).c_str()), 1);
    EXPECT_EQ(load_bytes, 3000);
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);

    EXPECT_TRUE(sent(CMD_END, 1).empty());
    // A data frame has 13 bytes besides its data, so address + size - 13 is the address just after
    // its last byte. This may equal the bound, hence the + 1: 1024 bytes at 0x80000 end at 0x80400
    // and pass with a bound of 0x80400.
    for (const auto& frame : sent(CMD_DATA, 1))
        EXPECT_LT(address_of(frame) + (frame.size() - 13), GetParam().valid_below + 1);
    for (const auto& [address, byte] : machine->image(1).bytes)
        EXPECT_LT(address, GetParam().valid_below);
}

// A segment record sets the base to 16 times its value. Segment 0x7000 with offset 0xFFF0 is
// 0x7FFF0, 16 bytes under the window. Segment 0xE000 with 0xFFE1 is 0xEFFE1, where 15 bytes reach
// 0xEFFEF, and the single byte that follows at 0xEFFF0 is one too many; the separate run of 64
// bytes before it may still be sent, so the bound is 0x80040. The bad checksum record sums to 0x89
// and would need 0x77 in place of 00.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFileError,
    ::testing::Values(
        FileError{"FirstRunBelowTheWindow",
                  lines({tvtest::hex_segment(0x7000), tvtest::hex_data(0xFFF0, bytes(16, 1)),
                         tvtest::hex_eof()}),
                  DUPLICATE, false, 0x7FFF0},
        FileError{"LastByteAtTheRestartVector",
                  lines({tvtest::hex_segment(0x8000), tvtest::hex_data(0, bytes(64, 1)),
                         tvtest::hex_segment(0xE000), tvtest::hex_data(0xFFE1, bytes(15, 2)),
                         tvtest::hex_data(0xFFF0, bytes(1, 3)), tvtest::hex_eof()}),
                  TOO_HIGH, false, 0x80040},
        FileError{"BlockListedTwice",
                  [] {
                      // A block of exactly one frame, then the same block again.
                      std::vector<std::string> r = {tvtest::hex_segment(0x8000)};
                      // Eight records of 128 bytes make 1024, so each copy covers 0x80000 to
                      // 0x803FF. The second starts below the previous end of 0x80400 and is
                      // refused, while the first may already be sent.
                      for (int copy = 0; copy < 2; ++copy)
                          for (int i = 0; i < 8; ++i)
                              r.push_back(tvtest::hex_data(static_cast<uint16_t>(i * 128),
                                                           bytes(128, static_cast<uint8_t>(i))));
                      r.push_back(tvtest::hex_eof());
                      return lines(r);
                  }(),
                  DUPLICATE, false, 0x80400},
        FileError{"RecordBelowTheRunInOneRead",
                  lines({tvtest::hex_segment(0x8000), tvtest::hex_data(0x0010, bytes(16, 1)),
                         tvtest::hex_data(0x0008, bytes(16, 2)), tvtest::hex_eof()}),
                  "Error in Intel Hex-file. Record address less than expected address", true,
                  0x80000},
        FileError{"RunStartingInsideThePreviousOne",
                  [] {
                      std::vector<std::string> r = {tvtest::hex_segment(0x8000)};
                      for (int i = 0; i < 8; ++i)  // exactly one full frame
                          r.push_back(tvtest::hex_data(static_cast<uint16_t>(i * 128),
                                                       bytes(128, static_cast<uint8_t>(i))));
                      // Starts at 0x803F0, 16 bytes before the end of the full frame, so only the
                      // first half of this record overlaps. A partial overlap must be refused like
                      // a complete one.
                      r.push_back(tvtest::hex_data(0x03F0, bytes(32, 9)));
                      r.push_back(tvtest::hex_eof());
                      return lines(r);
                  }(),
                  DUPLICATE, false, 0x80400},
        FileError{"RecordChecksumWrong",
                  lines({tvtest::hex_segment(0x8000), tvtest::hex_data(0, bytes(16, 1)),
                         ":10010000000102030405060708090A0B0C0D0E0F00", tvtest::hex_eof()}),
                  "Error in Intel Hex-file. Record checksum wrong", true, 0x80010},
        FileError{"NoEndOfFileRecord",
                  lines({tvtest::hex_segment(0x8000), tvtest::hex_data(0, bytes(16, 1))}),
                  "Unexpected end-of-file in Intel hex-file", true, 0x80010},
        FileError{"InvalidRecordType",
                  lines({tvtest::hex_record(0x04, 0, {0x00, 0x08}), tvtest::hex_eof()}),
                  "Error in Intel Hex-file. Invalid record type", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is not created in the fresh working directory, so the open itself fails. The failure
// must stay with this unit: unit 2 loads afterwards without a new Load_open.
TEST_F(LoadRun, AFileThatCannotBeOpenedIsNamedToTheOperator)
{
    start();
    write_hex(2, tvtest::make_image(42, {{0x80000, 100}}));
    open_link();
    EXPECT_EQ(Load_unit(1, "NOWHERE.HEX"), 0);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].caption, "NOWHERE.HEX");
    EXPECT_NE(notes()[0].text.find("NOWHERE.HEX"), std::string::npos) << notes()[0].text;
    EXPECT_EQ(load_bytes, 0);
    EXPECT_EQ(Load_unit(2, unit_file(2).c_str()), 1) << "the link is unharmed";
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

// ---- the window, one run at a time ---------------------------------------

struct Window {
    const char* name;
    // Address just after the last accepted byte. The cases for a first run use 0x80000, the lower
    // edge of the window, so one comparison covers both the edge and overlaps.
    uint32_t prev_end;
    uint32_t address;
    uint16_t count;
    const char* error;  // null: accepted
};

inline void PrintTo(const Window& value, std::ostream* os)
{
    *os << value.name;
}

class LoadWindow : public ::testing::TestWithParam<Window> {};

// Calls Load_checkrun directly, with no link or file, so that both edges of the window can be
// tried to the byte.
TEST_P(LoadWindow, RunsMustFollowEachOtherInsideTheWindow)
{
    const Window& w = GetParam();
    uint32_t prev_end = w.prev_end;
    // The previous end is passed by pointer and moves only when the run is accepted, to address +
    // count. After a gap it jumps along: 8 bytes at 0x95000 move it from 0x90400 to 0x95008.
    const char* error = Load_checkrun(&prev_end, w.address, w.count);
    if (w.error == nullptr) {
        EXPECT_EQ(error, nullptr) << error;
        EXPECT_EQ(prev_end, w.address + w.count);
    } else {
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, w.error);
        EXPECT_EQ(prev_end, w.prev_end) << "an error leaves the previous end alone";
    }
}

// The end of a run may equal 0xEFFF0 but not pass it: 0xEFFE0 + 16 is accepted, 0xEFFE1 + 16 =
// 0xEFFF1 is not. At the lower side a run may start exactly at the previous end, and 0x903FF
// against 0x90400 is already a duplicate. 0x10FFEF is 0xFFFF0 + 0xFFFF, the highest address a
// segment and a 16-bit offset can form.
INSTANTIATE_TEST_SUITE_P(
    Runs, LoadWindow,
    ::testing::Values(Window{"FirstAt7FFF0", 0x80000, 0x7FFF0, 16, DUPLICATE},
                      Window{"FirstAt7FFFF", 0x80000, 0x7FFFF, 1, DUPLICATE},
                      Window{"FirstAt80000", 0x80000, 0x80000, 16, nullptr},
                      Window{"LastByteAtEFFEF", 0x80000, 0xEFFE0, 16, nullptr},
                      Window{"LastByteAtEFFF0", 0x80000, 0xEFFE1, 16, TOO_HIGH},
                      Window{"SingleByteAtEFFF0", 0x80000, 0xEFFF0, 1, TOO_HIGH},
                      Window{"FullFrameEndingAtTheVector", 0x80000, 0xEFBF0, 1024, nullptr},
                      Window{"RightAfterThePrevious", 0x90400, 0x90400, 1024, nullptr},
                      Window{"AfterAGap", 0x90400, 0x95000, 8, nullptr},
                      Window{"InsideThePrevious", 0x90400, 0x903FF, 8, DUPLICATE},
                      Window{"BelowThePrevious", 0x90400, 0x80000, 8, DUPLICATE},
                      Window{"AboveTheReaderRange", 0x80000, 0x10FFEF, 1, TOO_HIGH}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the station, the link, the operator, the port -------------------------

enum class Ending { StationFatal, StationAbsent, LinkFatal, OperatorStops, PortLost };

struct Early {
    const char* name;
    Ending ending;
};

inline void PrintTo(const Early& value, std::ostream* os)
{
    *os << value.name;
}

class LoadEarly : public LoadRun, public ::testing::WithParamInterface<Early> {};

// One body serves all five endings. Station and link failures are set in the options before
// start() builds the machine from them; the operator's stop and the lost port come from the
// callback while the unit is being sent.
TEST_P(LoadEarly, EndsTheUnitWithZeroAndLeavesNothingBehind)
{
    sim::Options options = fast();
    const Ending ending = GetParam().ending;
    if (ending == Ending::StationFatal)
        options.fatal_after[3] = 4;
    if (ending == Ending::StationAbsent)
        options.absent = {3};
    // Eleven exchanges in a row, 8 to 18, are answered with a NAK. The run must be long enough to
    // exhaust the link's retries, or the unit would recover and load.
    if (ending == Ending::LinkFatal)
        for (uint64_t exchange = 8; exchange <= 18; ++exchange)
            options.faults[exchange] = sim::Fault::Nak;
    start(options);
    // At 24 KB the image is well above the 4096 bytes at which the callback steps in, so those two
    // endings fall in the middle of the file.
    write_hex(3, tvtest::firmware_image(43, 0x80000, 24 * 1024, 3));

    bool pulled = false;
    on_turn() = [&] {
        if (ending == Ending::OperatorStops && load_bytes >= 4096)
            return 0;
        // `pulled` limits the hangup to one call, since load_bytes stays above the threshold on
        // later turns. The callback goes on returning 1, so the unit has to end because of the
        // link and not because of a stop.
        if (ending == Ending::PortLost && load_bytes >= 4096 && !pulled) {
            pulled = true;
            machine->hangup();
        }
        return 1;
    };
    bool was_open = false;
    // The init-capture copies the present callback before the assignment replaces it. A lambda
    // that called on_turn() at run time would find itself there and recurse without end.
    on_turn() = [&, stop = on_turn()] {
        // Collected over all turns, because the check for a closed file after Load_unit would also
        // pass if the file had never been opened.
        was_open |= holds_open(unit_file(3));
        return stop();
    };
    open_link();
    EXPECT_EQ(Load_unit(3, unit_file(3).c_str()), 0);
    EXPECT_TRUE(was_open);
    EXPECT_FALSE(holds_open(unit_file(3))) << "the file is closed";
    EXPECT_TRUE(Fifo_empty(&txfifo[3]));
    EXPECT_TRUE(sent(CMD_END).empty());
    EXPECT_TRUE(notes().empty());

    // This is the state between Load_unit and Load_close. A failed station or an operator's stop
    // leaves the link connected, while a failed link or port makes it fatal.
    switch (ending) {
    case Ending::StationFatal:
        EXPECT_EQ(station_status[3], STATUS_FATAL);
        EXPECT_EQ(load_state, LINK_CONNECTED);
        break;
    case Ending::StationAbsent:
        EXPECT_EQ(station_status[3], STATUS_NOT_CONNECTED);
        EXPECT_EQ(load_bytes, 0);
        break;
    case Ending::LinkFatal:
    case Ending::PortLost:
        EXPECT_EQ(load_state, LINK_FATAL);
        // Only the fatal endings are held to a full pool this early; for the others it is checked
        // after Load_close.
        EXPECT_EQ(pool_fifo.count, NBUFFERS) << "a fatal link holds no buffer";
        break;
    case Ending::OperatorStops:
        EXPECT_EQ(load_state, LINK_CONNECTED);
        break;
    }

    const int before_close = turns();
    Load_close();
    EXPECT_EQ(turns(), before_close + 1) << "Load_close calls the callback once";
    if (ending == Ending::StationFatal) {
        EXPECT_EQ(station_status[3], STATUS_FATAL) << "given up at the close, its own report stays";
    }
    EXPECT_EQ(event_count, 0) << "the port is closed";
    EXPECT_EQ(Link_state(), LINK_CLOSED);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    // A disconnect frame goes out only over a link that is still connected, so the two fatal
    // endings must show none in the trace.
    const bool connected_at_close = ending != Ending::LinkFatal && ending != Ending::PortLost;
    EXPECT_EQ(sent(CMD_DISCONNECT).size(), connected_at_close ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Endings, LoadEarly,
                         ::testing::Values(Early{"StationFatal", Ending::StationFatal},
                                           Early{"StationNotConnected", Ending::StationAbsent},
                                           Early{"LinkFatal", Ending::LinkFatal},
                                           Early{"OperatorStops", Ending::OperatorStops},
                                           Early{"PortLost", Ending::PortLost}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs in one test: first station 0 is absent, then a fresh machine has it back and the
// callback stops during the erase. The first link is closed before its machine is destroyed.
TEST_F(LoadRun, EraseEndsWithZeroWhenStationZeroIsNotConnectedOrTheOperatorStops)
{
    sim::Options options = fast();
    options.absent = {0};
    start(options);
    open_link();
    EXPECT_EQ(Load_erase(), 0);
    EXPECT_EQ(station_status[0], STATUS_NOT_CONNECTED);
    EXPECT_TRUE(Fifo_empty(&txfifo[0]));

    options = fast();
    // A long erase keeps the station in STATUS_ERASING_EEPROM until a turn sees it; with the short
    // time from fast() the state could pass unseen.
    options.erase_seconds = 30;
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    machine.reset();
    start(options);
    on_turn() = [] { return station_status[0] == STATUS_ERASING_EEPROM ? 0 : 1; };
    open_link();
    EXPECT_EQ(Load_erase(), 0);
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    // The trace is not cleared between the two runs, so this count covers both: the absent station
    // must have been sent no erase frame.
    EXPECT_EQ(sent(CMD_ERASE).size(), 1u);
}

TEST_F(LoadRun, EraseEndsWithZeroWhenStationZeroReportsAFatalError)
{
    sim::Options options = fast();
    options.fatal_after[0] = 0;  // station 0 answers with a fatal error from the start
    start(options);
    // A bound far above the few turns the erase needs: only an erase that
    // went on past the station's fatal error would reach it.
    bool bound_reached = false;
    // Returning 0 past the bound keeps a faulty erase from hanging the test. Load_erase gives 0
    // for a stop as well, so bound_reached is what tells the two outcomes apart.
    on_turn() = [&] {
        bound_reached = bound_reached || turns() > 400;
        return bound_reached ? 0 : 1;
    };
    open_link();
    EXPECT_EQ(Load_erase(), 0);
    EXPECT_FALSE(bound_reached) << "the erase must end on the station's code";
    EXPECT_EQ(station_status[0], STATUS_FATAL);
    EXPECT_EQ(load_state, LINK_CONNECTED);
    EXPECT_TRUE(Fifo_empty(&txfifo[0]));
    EXPECT_TRUE(sent(CMD_ERASE).empty()) << "a station in a fatal state is never ready";
    Load_close();
    EXPECT_EQ(station_status[0], STATUS_FATAL);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    EXPECT_EQ(sent(CMD_DISCONNECT).size(), 1u);
}

// Load_open is called directly because open_link() insists on success. The pool is compared before
// Load_close too, so that a buffer queued by mistake is not hidden by the cleanup.
TEST_F(LoadRun, AClosedLinkRefusesEraseAndUnitWithoutQueuingAnything)
{
    Uart_setpath(0, "/nonexistent/tty");
    EXPECT_EQ(Load_open(0, turn), 0);
    EXPECT_EQ(Load_erase(), 0);
    EXPECT_EQ(Load_unit(1, "RAX.HEX"), 0);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

// ---- internal errors ------------------------------------------------------

class LoadDeath : public LoadRun {
protected:
    // Set in the constructor because SetUp, which runs after it, reads the flag to decide whether
    // to make a directory.
    LoadDeath() { private_workdir = false; }
};

// The body of EXPECT_DEATH runs in a child process, so the drained pool does not reach the parent,
// whose TearDown still runs. The pattern leaves the line number open.
TEST_F(LoadDeath, EraseWithAnEmptyPool)
{
    EXPECT_DEATH(
        {
            start();
            open_link();
            FrameBuffer* taken[NBUFFERS] = {};
            for (FrameBuffer*& buf : taken)
                Fifo_get(&pool_fifo, &buf);
            Load_erase();
        },
        "Assertion failed: Fifo_get\\(&pool_fifo, &txbuf\\), module load, line [0-9]+");
}

// The queue for station 0 is filled from the pool up to TXFIFO_MAX. The pool must still have a
// buffer left after that, or Load_erase would stop at the assertion of the test above instead of
// at the put.
TEST_F(LoadDeath, EraseWithAFullFifoForStationZero)
{
    EXPECT_DEATH(
        {
            start();
            open_link();
            for (int i = 0; i < TXFIFO_MAX; ++i) {
                FrameBuffer* buf = nullptr;
                Fifo_get(&pool_fifo, &buf);
                Fifo_put(&txfifo[0], &buf);
            }
            Load_erase();
        },
        "Assertion failed: Fifo_put\\(&txfifo\\[UNIT_RAX\\], &txbuf\\), module load, line [0-9]+");
}

}  // namespace
}  // namespace loadtest
