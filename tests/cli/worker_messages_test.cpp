// The lines a worker writes to the several-machine command, as that command
// takes them in: well-formed ones fill the machine's rows, damaged or
// out-of-range ones never take the command down nor leave a field out of
// what it can hold.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cli/feed.h"
#include "cli/fleet_messages.h"
#include "cli/view.h"

namespace cli {
namespace {

// Single JSON lines go into Worker_take, and the tests check the kind it returns and what it
// changed in the Worker; no process is started. START comes first wherever rows are looked at,
// because it creates the two rows, EEPROM and RAX, that later progress lines fill by position. The
// clamping test also draws a row with row_text, to see that extreme values still give a proper
// bar.
const std::string START =
    R"({"t":"start","port":"COM2","device":"/dev/pts/9","rows":[{"name":"EEPROM","has_bytes":false},{"name":"RAX","station":0}]})";

TEST(WorkerMessages, AWellFormedRunFillsTheRowsAndTheResult)
{
    Worker w;
    std::string text;
    EXPECT_EQ(Worker_take(START, &w, &text), WorkerMessage::Start);
    ASSERT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.name, "COM2");
    EXPECT_FALSE(w.rows[0].has_bytes);
    // The empty object stands in for EEPROM, so that the second entry lands on RAX, rows[1].
    EXPECT_EQ(Worker_take(R"({"t":"progress","link":3,"rows":[{},{"status":"DOWNLOADING","bytes":4096,"percent":37,"seconds":2.5,"timing":true,"result":1}]})", &w, &text),
              WorkerMessage::Progress);
    EXPECT_EQ(w.link, 3);
    EXPECT_EQ(w.rows[1].status, "DOWNLOADING");
    EXPECT_EQ(w.rows[1].bytes, 4096);
    EXPECT_EQ(w.rows[1].percent, 37);
    EXPECT_DOUBLE_EQ(w.rows[1].seconds, 2.5);
    EXPECT_EQ(Worker_take(R"({"t":"message","text":"RAX.HEX: checksum"})", &w, &text), WorkerMessage::Message);
    EXPECT_EQ(text, "RAX.HEX: checksum");
    EXPECT_EQ(Worker_take(R"({"t":"result","exit":2,"report":{"outcome":"error"},"text":"failed"})", &w, &text),
              WorkerMessage::Result);
    EXPECT_TRUE(w.has_result);
    EXPECT_EQ(w.exit, 2);
    EXPECT_EQ(w.report["outcome"], "error");
}

TEST(WorkerMessages, DamagedLinesChangeNothing)
{
    // Text that is no JSON object is Ignored; an object with an unknown type, or a result whose
    // fields have the wrong type, is Unknown.
    struct Case {
        const char* line;
        WorkerMessage kind;
    } cases[] = {
        {R"({"t":"progress","link":3,"rows":[{},{"bytes":)", WorkerMessage::Ignored},  // cut short
        {"not json", WorkerMessage::Ignored},
        {"[1,2,3]", WorkerMessage::Ignored},
        {R"({"t":"result","exit":"0","report":{}})", WorkerMessage::Unknown},  // exit not a number
        {R"({"t":"result","exit":0,"report":[]})", WorkerMessage::Unknown},
        {R"({"t":"shutdown"})", WorkerMessage::Unknown},
    };
    for (const Case& c : cases) {
        // A new Worker for each line keeps one case from hiding what another changed.
        Worker w;
        std::string text;
        Worker_take(START, &w, &text);
        EXPECT_EQ(Worker_take(c.line, &w, &text), c.kind) << c.line;
        EXPECT_FALSE(w.has_result) << c.line;
        // -1 is the link before any progress line. The cut line carries link 3 in its readable
        // part, so this shows that nothing is taken from half a line.
        EXPECT_EQ(w.link, -1) << c.line;
        EXPECT_EQ(w.rows[1].bytes, 0) << c.line;
    }
}

TEST(WorkerMessages, NumbersOutOfRangeAreClampedAndTheRowStillDraws)
{
    // A damaged worker's numbers, each beyond what its field holds.
    Worker w;
    std::string text;
    Worker_take(START, &w, &text);
    Worker_take(R"({"t":"progress","rows":[{},{"code":300,"bytes":1e300,"percent":-1e300,"seconds":1e300,"timing":true}]})",
                &w, &text);
    // This is a reference into w.rows, so it also shows what the second progress line changes.
    // Another START in between could replace the rows and leave it dangling.
    const Row& row = w.rows[1];
    // The bar is 24 characters wide: empty below 0 %, full above 100 %.
    EXPECT_EQ(row.code, 255);
    // 1e300 must be limited while still a double: converting it to a 32-bit integer first is
    // undefined.
    EXPECT_EQ(row.bytes, INT32_MAX);
    EXPECT_EQ(row.percent, INT32_MIN);
    EXPECT_DOUBLE_EQ(row.seconds, 1e9);
    EXPECT_NE(row_text(row, true).find("[" + std::string(24, '.') + "]"), std::string::npos) << row_text(row, true);

    // This line tries the opposite ends: seconds -7 and code -1 both become 0, and the largest
    // percent must fill the bar, though 2147483647 times 24 does not fit in 32 bits.
    Worker_take(R"({"t":"progress","rows":[{},{"percent":2147483647,"seconds":-7,"code":-1}]})", &w, &text);
    EXPECT_EQ(row.percent, INT32_MAX);
    EXPECT_DOUBLE_EQ(row.seconds, 0);
    EXPECT_EQ(row.code, 0);
    EXPECT_NE(row_text(row, true).find("[" + std::string(24, '#') + "]"), std::string::npos) << row_text(row, true);
}

TEST(WorkerMessages, NoMoreRowsThanAWorkerMayAnnounce)
{
    // Twenty rows, U0 to U19, are more than MAX_ROWS. The line still counts as a Start, and the
    // rows beyond the limit are dropped.
    std::string line = R"({"t":"start","rows":[)";
    for (int i = 0; i < 20; ++i)
        line += std::string(i ? "," : "") + R"({"name":"U)" + std::to_string(i) + R"("})";
    line += "]}";
    Worker w;
    std::string text;
    EXPECT_EQ(Worker_take(line, &w, &text), WorkerMessage::Start);
    EXPECT_EQ(w.rows.size(), MAX_ROWS);
}

}  // namespace
}  // namespace cli
