// The command line: which options unregister, and the simulation option.
#include <gtest/gtest.h>

#include "ui/cmdline.h"

namespace {

struct Case {
    const char* arguments;  // separated by blanks
    bool unregister;
};

class UnregisterOption : public ::testing::TestWithParam<Case> {};

TEST_P(UnregisterOption, SwitchAndPrefixOverTheTokensLength)
{
    const Case& c = GetParam();
    const QStringList arguments =
        QString::fromLatin1(c.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    EXPECT_EQ(WantsUnregister(arguments), c.unregister) << c.arguments;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnregisterOption,
    ::testing::Values(Case{"", false}, Case{"-unregister", true}, Case{"/UNREGISTER", true},
                      Case{"-u", true}, Case{"/Unreg", true}, Case{"-UnReGiStEr", true},
                      Case{"/unregiste", true}, Case{"-unregisterx", false},
                      Case{"unregister", false}, Case{"-unregistr", false},
                      Case{"--unregister", false}, Case{"-x", false}, Case{"-", false},
                      Case{"/", false}, Case{"-simulate", false}, Case{"file -u", true},
                      Case{"-x /UNR", true}, Case{"u", false}));

TEST(CommandLine, TokensAreOptionsWithTheirSwitchOrNames)
{
    const std::vector<CmdToken> tokens =
        TokenizeCommandLine({"-u", "/Unreg", "name", "-", "--x"});
    ASSERT_EQ(tokens.size(), 5u);
    const std::pair<CmdToken::Kind, const char*> expected[] = {
        {CmdToken::Option, "u"}, {CmdToken::Option, "Unreg"}, {CmdToken::Name, "name"},
        {CmdToken::Option, ""},  {CmdToken::Option, "-x"}};
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].first) << i;
        EXPECT_EQ(tokens[i].text, expected[i].second) << i;
    }
}

TEST(CommandLine, SimulateOption)
{
    const std::pair<QStringList, bool> cases[] = {
        {{}, false},           {{"-simulate"}, true},  {{"/Simulate"}, true},
        {{"--simulate"}, true}, {{"-sim"}, false},     {{"simulate"}, false},
        {{"-u", "-SIMULATE"}, true}, {{"-simulated"}, false}};
    for (const auto& [arguments, simulate] : cases)
        EXPECT_EQ(WantsSimulation(arguments), simulate) << arguments.join(' ').toStdString();
}

}  // namespace
