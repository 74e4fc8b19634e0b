// Complete download runs through the real channel to the simulated machine:
// what the machine receives must be the HEX files' contents, byte for byte.
#include "load_fixture.h"

namespace loadtest {
namespace {

// The whole frame as it goes to the channel, with the station at index 3 and the command at index
// 4. Being literal bytes, it shows a change in how frames are built that a comparison through the
// constants would miss.
const std::vector<uint8_t> ERASE = {0x02, 0x08, 0x00, 0x00, 0x43, 0x4B, 0x00, 0x04};

// End frames are read at 5 and data frames at 6, because a data frame has its sequence number at
// index 5. CD AB 34 12 gives 0x1234ABCD. The caller makes sure that four bytes follow `at`.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// `image` is what must arrive. `options` only shape the HEX text, except for the start record,
// which also decides the payload of the end frame.
struct UnitFile {
    tvtest::Image image;
    tvtest::HexOptions options;
};

// Five firmware files of tens of kilobytes with gaps, each written a little
// differently: record sizes, segment granules, line ends, start records.
std::vector<UnitFile> five_units()
{
    // The index is the station number, and the test writes and compares the files by it.
    std::vector<UnitFile> units(5);
    units[0].image = tvtest::firmware_image(11, 0x80000, 48 * 1024, 7);
    units[1].image = tvtest::firmware_image(12, 0x9E000, 40 * 1024, 5, 0x3000);  // crosses 0xA0000
    units[1].options.segment_granule = 0x1000;
    units[1].options.record_bytes = 16;
    units[1].options.start_segment = 0x9E00;
    units[1].options.start_offset = 0x0000;
    units[2].image = tvtest::firmware_image(13, 0xC8000, 30 * 1024, 4);
    units[2].options.line_end = "\n";
    units[2].options.record_bytes = 255;
    // Without a start record start_of() gives 0, so this unit's end frame must carry four zero
    // bytes.
    units[2].options.start_record = false;
    // The last byte of this one lies at 0xEFFEF, the highest allowed.
    units[3].image = tvtest::firmware_image(14, 0xE8000, 20 * 1024, 3, 0x100);
    {
        // The image is ordered by address, so rbegin() is its highest byte. The gap from there to
        // 0xEFFEF is filled without a break; one byte more would be refused by the window check.
        const uint32_t last = units[3].image.rbegin()->first;
        for (uint32_t a = last + 1; a <= 0xEFFEF; ++a)
            units[3].image[a] = static_cast<uint8_t>(a * 7);
    }
    units[3].options.segment_granule = 0x100;
    units[4].image = tvtest::firmware_image(15, 0x80000, 12 * 1024, 9, 0x40);
    units[4].options.record_bytes = 20;
    units[4].options.start_segment = 0x1234;
    // Together with the segment this gives four different bytes, so a swap of any two in the end
    // payload shows.
    units[4].options.start_offset = 0xABCD;
    return units;
}

TEST_F(LoadRun, EraseAndFiveUnitsArriveByteForByte)
{
    start();
    const std::vector<UnitFile> units = five_units();
    for (int station = 0; station < 5; ++station)
        write_hex(station, units[station].image, units[station].options);

    // What the operator interface sees on every turn.
    int current = -1;
    bool bytes_fell = false, percent_bad = false;
    int32_t last_bytes = 0;
    // Runs on every turn of the erase and the units. It only sets flags, which are checked once
    // after the close, so a fault gives one failure and not one for each turn.
    on_turn() = [&] {
        if (current >= 0) {
            bytes_fell |= load_bytes < last_bytes;
            last_bytes = load_bytes;
        }
        percent_bad |= load_percent < 0 || load_percent > 100;
        return 1;
    };

    open_link();
    EXPECT_EQ(Load_erase(), 1);
    EXPECT_EQ(station_status[0], STATUS_EEPROM_ERASED);
    for (int station = 0; station < 5; ++station) {
        current = station;
        // load_bytes starts again for each unit, so the last value must too, or the first turn of
        // the next unit would look like a fall.
        last_bytes = 0;
        ASSERT_EQ(Load_unit(station, unit_file(station).c_str()), 1) << unit_file(station);
        EXPECT_EQ(load_state, LINK_CONNECTED);
        EXPECT_EQ(load_bytes, static_cast<int32_t>(units[station].image.size()));
        EXPECT_EQ(load_percent, 100);
    }
    // Load_close calls the callback as well and load_bytes is 0 afterwards; -1 keeps that from
    // counting as a fall.
    current = -1;
    // Copied before the close, so the disconnect exchange is not in it. The count over the trace
    // below leaves CMD_DISCONNECT out for the same reason.
    const LinkStats stats = link_stats;
    Load_close();

    EXPECT_FALSE(bytes_fell);
    EXPECT_FALSE(percent_bad);
    EXPECT_EQ(load_bytes, 0);
    EXPECT_EQ(load_percent, 0);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    EXPECT_TRUE(notes().empty());

    // The images, the start addresses and the end payloads.
    for (int station = 0; station < 5; ++station) {
        const sim::Image got = machine->image(station);
        EXPECT_TRUE(got.ended) << station;
        EXPECT_TRUE(got.bytes == units[station].image)
            << unit_file(station) << ": " << got.bytes.size() << " bytes received of "
            << units[station].image.size();
        EXPECT_EQ(got.start_address, start_of(units[station].options)) << station;
        const auto ends = sent(CMD_END, station);
        ASSERT_EQ(ends.size(), 1u) << station;
        // Five bytes before the payload, four of payload and three after it. The check also guards
        // the reads at fixed indexes that follow.
        ASSERT_EQ(ends[0].size(), 12u);
        EXPECT_EQ(le32(ends[0], 5), start_of(units[station].options));
    }
    // 0x1234:0xABCD is sent as CD AB 34 12.
    const std::vector<uint8_t> end4 = sent(CMD_END, 4).at(0);
    EXPECT_EQ(std::vector<uint8_t>(end4.begin() + 5, end4.begin() + 9),
              (std::vector<uint8_t>{0xCD, 0xAB, 0x34, 0x12}));

    // Data frames: sequence numbers from 0 for each unit, addresses that
    // follow the image's runs, and at most 1024 data bytes each.
    for (int station = 0; station < 5; ++station) {
        // Eight bits wide like the field in the frame, so it wraps from 255 to 0 together with it.
        uint8_t expected = 0;
        uint32_t bytes = 0;
        for (const auto& frame : sent(CMD_DATA, station)) {
            EXPECT_EQ(frame[5], expected) << "unit " << station;
            ++expected;
            const uint16_t count = static_cast<uint16_t>(frame.size() - 13);
            EXPECT_GE(count, 1);
            EXPECT_LE(count, MAXDATA);
            const uint32_t address = le32(frame, 6);
            for (uint16_t i = 0; i < count; ++i) {
                const auto it = units[station].image.find(address + i);
                // Must be an ASSERT: the next line dereferences the iterator, which is not allowed
                // at end().
                ASSERT_NE(it, units[station].image.end());
                ASSERT_EQ(frame[10 + i], it->second);
            }
            bytes += count;
        }
        // Each byte sent was found in the image and the machine holds the complete image, so an
        // equal total means that no byte was sent twice.
        EXPECT_EQ(bytes, units[station].image.size());
    }

    // The erase frame, sent to station 0 only.
    const auto erases = sent(CMD_ERASE);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0], ERASE);

    // Statistics against the line and the machine's own counts.
    int polls = 0, queued = 0;
    for (const Frame& f : line()) {
        if (!f.sent)
            continue;
        if (f.bytes[4] == CMD_POLL)
            ++polls;
        else if (f.bytes[4] != CMD_DISCONNECT)
            ++queued;
    }
    EXPECT_EQ(stats.poll_frames, polls);
    EXPECT_EQ(stats.data_frames, queued);
    EXPECT_EQ(stats.nak_frames, 0);
    EXPECT_EQ(stats.retransmissions, 0);
    // Every exchange is acknowledged; the answers that end a station's turn
    // (one per unit that follows another, and the one still outstanding when
    // the statistics were taken) are not looked at.
    EXPECT_LE(stats.ack_frames, stats.poll_frames + stats.data_frames);
    EXPECT_GE(stats.ack_frames, stats.poll_frames + stats.data_frames - 6);
    const sim::Counters counters = machine->counters();
    uint64_t acks_received = 0;
    // Each term is 0 or 1. The result is tested before bytes[4] is read, since a reception that
    // failed may be shorter than that.
    for (const Frame& f : line())
        acks_received += !f.sent && f.result == RX_OK && (f.bytes[4] & ANSWER_ACK);
    EXPECT_EQ(counters.acks, acks_received);
    EXPECT_EQ(counters.polls, static_cast<uint64_t>(polls));
    EXPECT_EQ(counters.data, sent(CMD_DATA).size());
    EXPECT_EQ(sent(CMD_DISCONNECT).size(), 1u);
}

// Gaps of 4 bytes keep the runs from being joined, so 300 runs need 300 frames. Frame 255 carries
// 255, frame 256 carries 0 and the last one, 299, carries 43. Unit 2 must then begin at 0 and not
// go on from 44.
TEST_F(LoadRun, SequenceNumbersWrapFrom255To0AndStartAgainForEachUnit)
{
    start();
    // 300 runs of 4 bytes with gaps between them: one data frame each.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t i = 0; i < 300; ++i)
        runs.emplace_back(0x80000 + i * 8, 4);
    const tvtest::Image image = tvtest::make_image(21, runs);
    write_hex(1, image);
    write_hex(2, tvtest::make_image(22, {{0x90000, 40}, {0x90100, 40}}));

    open_link();
    ASSERT_EQ(Load_unit(1, unit_file(1).c_str()), 1);
    ASSERT_EQ(Load_unit(2, unit_file(2).c_str()), 1);
    Load_close();

    const auto frames = sent(CMD_DATA, 1);
    ASSERT_EQ(frames.size(), 300u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i][5], static_cast<uint8_t>(i)) << "frame " << i;
    const auto second = sent(CMD_DATA, 2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0][5], 0);
    EXPECT_EQ(second[1][5], 1);
    EXPECT_TRUE(machine->image(1).bytes == image);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

TEST_F(LoadRun, TheEraseFrameIsQueuedAtOnceWhileTheMachineIsStillOff)
{
    sim::Options options = fast();
    options.silent_seconds = 0.8;
    start(options);
    bool checked = false;
    on_turn() = [&] {
        // Only the first turn is examined, while the machine is still silent; later the frame
        // leaves the queue and these counts no longer hold. The erase buffer has moved from the
        // pool to the fifo, hence NBUFFERS - 1.
        if (!checked) {
            checked = true;
            EXPECT_EQ(load_state, LINK_CONNECTING);
            EXPECT_EQ(txfifo[0].count, 1);
            EXPECT_EQ(pool_fifo.count, NBUFFERS - 1);
            EXPECT_EQ(std::vector<uint8_t>(txfifo[0].head->frame, txfifo[0].head->frame + 8), ERASE);
        }
        return 1;
    };
    open_link();
    EXPECT_EQ(Load_erase(), 1);
    EXPECT_TRUE(checked);
    EXPECT_GE(uart_stats.frame_timeout_errors, 1u) << "the machine was switched on late";
    Load_close();
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    // The frame waited in the queue through the timeouts and must still have caused just one
    // erase.
    EXPECT_EQ(machine->counters().erases, 1u);
}

struct EmptyFile {
    const char* name;
    std::string text;
    // The four bytes from index 5 of the end frame, offset first and then segment, each low byte
    // first; all zero without a start record.
    std::vector<uint8_t> end_payload;
};

inline void PrintTo(const EmptyFile& value, std::ostream* os)
{
    *os << value.name;
}

class LoadEmptyFile : public LoadRun, public ::testing::WithParamInterface<EmptyFile> {};

// With no data there is nothing to take a percentage of, yet a finished unit must report 100 and
// still send its end frame.
TEST_P(LoadEmptyFile, AFileWithoutDataSendsOnlyTheEndFrame)
{
    start();
    write_text(3, GetParam().text);
    open_link();
    EXPECT_EQ(Load_unit(3, unit_file(3).c_str()), 1);
    EXPECT_EQ(load_bytes, 0);
    EXPECT_EQ(load_percent, 100);
    Load_close();
    EXPECT_TRUE(sent(CMD_DATA).empty());
    const auto ends = sent(CMD_END, 3);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(ends[0].begin() + 5, ends[0].begin() + 9), GetParam().end_payload);
    EXPECT_TRUE(machine->image(3).bytes.empty());
    EXPECT_TRUE(machine->image(3).ended);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
}

// The start record holds segment 0x8000 and offset 0x0100 with the high byte first, and the
// payload reverses this to 00 01 00 80. In the last case a segment record and a data record of
// length 0 must produce no data frame.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadEmptyFile,
    ::testing::Values(
        EmptyFile{"EndRecordOnly", ":00000001FF\r\n", {0, 0, 0, 0}},
        EmptyFile{"StartRecord", ":040000038000010078\r\n:00000001FF\r\n", {0x00, 0x01, 0x00, 0x80}},
        EmptyFile{"SegmentAndEmptyDataRecord",
                  tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0x10, {}) + "\n" +
                      tvtest::hex_eof() + "\n",
                  {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The image is far smaller than a full frame, so the end of the file and not a full buffer
// completes the run. The data frame is 100 + 13 = 113 bytes, and the end frame must follow
// separately without overwriting it.
TEST_F(LoadRun, TheLastRunAndTheEndOfFileInOneReadGiveTwoFramesInTwoBuffers)
{
    start();
    const tvtest::Image image = tvtest::make_image(31, {{0x80000, 100}});
    write_hex(0, image);
    open_link();
    EXPECT_EQ(Load_unit(0, unit_file(0).c_str()), 1);
    EXPECT_EQ(load_bytes, 100);
    Load_close();
    ASSERT_EQ(sent(CMD_DATA, 0).size(), 1u);
    ASSERT_EQ(sent(CMD_END, 0).size(), 1u);
    EXPECT_EQ(sent(CMD_DATA, 0)[0].size(), 113u);
    EXPECT_TRUE(machine->image(0).bytes == image);
}

}  // namespace
}  // namespace loadtest
