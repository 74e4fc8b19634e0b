// --machine on the command line: which port each serial number belongs to,
// the serial numbers refused, and history's --machine, --since and --sync.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args.h"

namespace {

// Feeds whole command lines to cli::parse_args and checks either the fields it fills in Args or
// the error text it returns; no port is opened and no program is started. The helper puts the
// program's name in front of the given words, because the parser expects a full argument list with
// the name first. Accepted lines are parsed one after another into the same Args, while each
// refused line gets a fresh one.
std::vector<std::string> words(std::initializer_list<const char*> list)
{
    std::vector<std::string> out = {"tervak-cli"};
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

TEST(MachineOption, EachSerialNumberBelongsToThePortBeforeIt)
{
    cli::Args args;
    std::string error;
    ASSERT_TRUE(cli::parse_args(words({"download", "--port", "COM1", "--machine", "A-1", "--erase-eeprom", "--port",
                                       "COM3", "--port", "COM2", "--machine", " B 2 "}),
                                &args, &error))
        << error;
    const auto& ports = args.download.ports;
    ASSERT_EQ(ports.size(), 3u);
    // With several ports the serial number is kept per port, in command line order; --erase-eeprom
    // in between does not break the pairing.
    EXPECT_EQ(ports[0].machine, "A-1");
    EXPECT_EQ(ports[1].machine, "") << "COM3 was given none";
    // Blanks at both ends are dropped, the one inside stays: " B 2 " becomes "B 2".
    EXPECT_EQ(ports[2].machine, "B 2");

    // One port: before or after it, or with the port from TERVAK_PORT.
    for (auto list : {words({"download", "--machine", "X", "--port", "COM2"}),
                      words({"download", "--port", "COM2", "--machine=X"}), words({"download", "--machine", "X"})}) {
        // The last argument stands in for TERVAK_PORT, and the third list, which names no port,
        // depends on it. COM2 is stored as 1, so port numbers count from zero.
        ASSERT_TRUE(cli::parse_args(list, &args, &error, "COM2")) << error;
        EXPECT_EQ(args.download.machine, "X");
        EXPECT_EQ(args.download.port, 1);
    }
}

TEST(MachineOption, WhatCannotBeAMachinesSerialNumberIsAUsageError)
{
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    };
    // The messages are fragments, enough to tell one refusal from another. 2025-02-30 has the form
    // of a date but is no calendar day. The serial number of 65 sevens is one character over the
    // limit; being a std::string, it cannot go through words().
    const Case cases[] = {
        {words({"download", "--machine", "A", "--port", "COM1", "--port", "COM2"}), "each --machine follows its --port"},
        {words({"download", "--port", "COM1", "--machine", "A", "--machine", "B", "--port", "COM2"}), "two --machine"},
        {words({"download", "--port", "COM1", "--machine", "A", "--port", "COM2", "--machine", "A"}), "given for two ports"},
        {words({"download", "--port", "COM1", "--machine", "A", "--machine", "B"}), "one port takes one --machine"},
        {words({"download", "--machine", ""}), "--machine needs a value"},
        {words({"download", "--machine", "   "}), "empty"},
        {words({"download", "--machine", "A\tB"}), "letters, digits, signs and blanks only"},
        {{"tervak-cli", "download", "--machine", std::string(65, '7')}, "longer than 64"},
        {words({"download", "--port", "COM1", "--machine"}), "--machine needs a value"},
        {words({"history", "--since", "2025-02-30"}), "--since takes a date"},
        {words({"history", "--since", "yesterday"}), "--since takes a date"},
        {words({"history", "--machine", "A\x01"}), "letters, digits"},
        {words({"history", "--sync", "--machine", "A"}), "takes no other option"},
        {words({"history", "--sync", "-n", "3"}), "takes no other option"},
    };
    for (const Case& c : cases) {
        cli::Args args;
        std::string error;
        EXPECT_FALSE(cli::parse_args(c.argv, &args, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(MachineOption, HistoryFiltersAndSync)
{
    cli::Args args;
    std::string error;
    ASSERT_TRUE(cli::parse_args(words({"history", "--machine", "M-7", "--since", "2025-01-31", "-n", "3"}), &args,
                                &error))
        << error;
    EXPECT_EQ(args.history_machine, "M-7");
    // A date alone means its first second in UTC; a full time, as below, is kept as given.
    EXPECT_EQ(args.history_since, "2025-01-31T00:00:00Z");
    EXPECT_EQ(args.history_count, 3);
    ASSERT_TRUE(cli::parse_args(words({"history", "--since", "2025-01-31T14:05:09Z"}), &args, &error)) << error;
    EXPECT_EQ(args.history_since, "2025-01-31T14:05:09Z");
    ASSERT_TRUE(cli::parse_args(words({"history", "--sync"}), &args, &error)) << error;
    EXPECT_TRUE(args.history_sync);
}

}  // namespace
