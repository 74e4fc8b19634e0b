// The command line of tervak-sim.
#include <gtest/gtest.h>

#include "sim/arguments.h"
#include "support/case_name.h"

namespace {

// Feeds argument lists to sim::parse_arguments and checks either the options it fills in or the
// message it gives when it refuses. parse_ok serves the accepted lists: it expects success, shows
// the error text if there is none, and returns the result by value. Refused lists run as
// parameterized cases that compare the whole message, so a change of wording has to be made here
// too.
sim::Arguments parse_ok(std::vector<std::string> args)
{
    sim::Arguments out;
    std::string error;
    EXPECT_TRUE(sim::parse_arguments(args, &out, &error)) << error;
    return out;
}

TEST(SimArguments, EveryOptionReachesTheMachineOptions)
{
    // The five fault options share one map keyed by exchange number, so --nak 1,4 makes the
    // entries 1 and 4. Pairs are split at the colon into station and value: 2:10 becomes key 2
    // with 10.
    const sim::Arguments a = parse_ok(
        {"--out", "images", "--link", "/tmp/port", "--wire-time", "--silent", "1.5", "--nak", "1,4",
         "--drop", "2", "--corrupt", "3", "--short", "5", "--long", "6", "--fatal", "2:10", "--absent",
         "3", "--not-ready", "4:0.5", "--silent-station", "1", "--erase-time", "2", "--program-time", "0.25"});
    const sim::Options& o = a.options;
    EXPECT_FALSE(a.help);
    EXPECT_EQ(o.out_dir, "images");
    EXPECT_EQ(o.link_path, "/tmp/port");
    EXPECT_TRUE(o.wire_time);
    EXPECT_DOUBLE_EQ(o.silent_seconds, 1.5);
    const std::map<uint64_t, sim::Fault> faults = {{1, sim::Fault::Nak},     {4, sim::Fault::Nak},
                                                   {2, sim::Fault::Drop},    {3, sim::Fault::Corrupt},
                                                   {5, sim::Fault::Short},   {6, sim::Fault::Long}};
    EXPECT_EQ(o.faults, faults);
    EXPECT_EQ(o.fatal_after, (std::map<int, int>{{2, 10}}));
    EXPECT_EQ(o.absent, (std::set<int>{3}));
    EXPECT_EQ(o.not_ready, (std::map<int, double>{{4, 0.5}}));
    EXPECT_EQ(o.silent_stations, (std::set<int>{1}));
    EXPECT_DOUBLE_EQ(o.erase_seconds, 2);
    EXPECT_DOUBLE_EQ(o.program_seconds, 0.25);
}

TEST(SimArguments, RepeatedOptionsAddUpAndTheLaterFaultWins)
{
    // An exchange has one fault at most: 3 is first Nak and then Drop, and Drop stays, while 4
    // keeps Nak. Stations add up to a set, whereas a single value such as --silent is replaced, 2
    // by 0.5. --absent=3 is read like --absent 3.
    const sim::Arguments a = parse_ok({"--absent", "1", "--nak", "3,4", "--absent=3", "--drop", "3",
                                       "--silent", "2", "--silent", "0.5"});
    EXPECT_EQ(a.options.absent, (std::set<int>{1, 3}));
    const std::map<uint64_t, sim::Fault> faults = {{3, sim::Fault::Drop}, {4, sim::Fault::Nak}};
    EXPECT_EQ(a.options.faults, faults);
    EXPECT_DOUBLE_EQ(a.options.silent_seconds, 0.5);
}

TEST(SimArguments, DefaultsWithoutOptionsAndHelp)
{
    const sim::Arguments none = parse_ok({});
    EXPECT_TRUE(none.options.faults.empty());
    EXPECT_FALSE(none.options.wire_time);
    EXPECT_TRUE(none.options.out_dir.empty());
    EXPECT_TRUE(parse_ok({"--help"}).help);
}

struct BadCase {
    std::vector<std::string> args;
    const char* message;
};

// Prints the command line of a failing case in place of the raw bytes of the structure.
void PrintTo(const BadCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args)
        *out << arg << ' ';
}

class SimBadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimBadArguments, AreRefusedWithAClearMessage)
{
    sim::Arguments out;
    std::string error;
    EXPECT_FALSE(sim::parse_arguments(GetParam().args, &out, &error));
    EXPECT_EQ(error, GetParam().message);
}

// The values sit at the edges: exchanges start at 1, so 0 is refused, and stations end at 4, so 5
// is. An empty item spoils the whole list 1,,2. In --long -3 the -3 is taken as the value and not
// as another option, and nan is refused although it can be parsed as a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimBadArguments,
    ::testing::Values(
        BadCase{{"--bogus"}, "unknown option '--bogus'"},
        BadCase{{"--out"}, "--out needs a value"},
        BadCase{{"--wire-time=yes"}, "--wire-time takes no value"},
        BadCase{{"--absent", "1", "2"}, "unexpected argument '2'"},
        BadCase{{"--wire-time", "++", "--bogus"}, "unexpected argument '++'"},
        BadCase{{"--nak", "0"}, "--nak needs exchange numbers from 1, separated by commas, not '0'"},
        BadCase{{"--drop", "1,,2"}, "--drop needs exchange numbers from 1, separated by commas, not '1,,2'"},
        BadCase{{"--long", "-3"}, "--long needs exchange numbers from 1, separated by commas, not '-3'"},
        BadCase{{"--absent", "5"}, "--absent needs a station 0 to 4, not '5'"},
        BadCase{{"--silent-station", "x"}, "--silent-station needs a station 0 to 4, not 'x'"},
        BadCase{{"--fatal", "2"}, "--fatal needs STATION:AFTER (station 0 to 4, a count of data frames), not '2'"},
        BadCase{{"--not-ready", "1:-1"}, "--not-ready needs STATION:SECONDS (station 0 to 4, seconds), not '1:-1'"},
        BadCase{{"--silent", "soon"}, "--silent needs a number of seconds, not 'soon'"},
        BadCase{{"--erase-time", "nan"}, "--erase-time needs a number of seconds, not 'nan'"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
        // Joins the arguments with single blanks, so {"--nak", "0"} becomes "--nak 0". That is no
        // valid test name yet, hence the pass through case_name.
        std::string words;
        for (const std::string& arg : info.param.args)
            words += (words.empty() ? "" : " ") + arg;
        return tvtest::case_name(words);
    });

}  // namespace
