// The command line: which options unregister, the simulation, version and
// help options, and the firmware folder's argument among them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.h"
#include "ui/cmdline.h"

namespace {

// One row of the table. The arguments are split at blanks, so a single argument cannot contain
// one.
struct Case {
    const char* arguments;  // separated by blanks
    bool unregister;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.arguments << '"';
}

class UnregisterOption : public ::testing::TestWithParam<Case> {};

// An option matches when its text, in any case, is a non-empty beginning of "unregister". "-u" and
// "/Unreg" match, while "-unregistr" fails at its ninth letter and a lone "-" has nothing to
// compare. One matching option anywhere in the list is enough.
TEST_P(UnregisterOption, SwitchAndPrefixOverTheTokensLength)
{
    const Case& c = GetParam();
    // Skipping empty parts turns the empty row into an empty list. Otherwise it would become a
    // list with one empty argument.
    const QStringList arguments =
        QString::fromLatin1(c.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    EXPECT_EQ(WantsUnregister(arguments), c.unregister) << c.arguments;
}

// GoogleTest needs a distinct name for each row, made of letters, digits and underscores, so the
// names are derived from the arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, UnregisterOption,
    ::testing::Values(Case{"", false}, Case{"-unregister", true}, Case{"/UNREGISTER", true},
                      Case{"-u", true}, Case{"/Unreg", true}, Case{"-UnReGiStEr", true},
                      Case{"/unregiste", true}, Case{"-unregisterx", false},
                      Case{"unregister", false}, Case{"-unregistr", false},
                      Case{"--unregister", false}, Case{"-x", false}, Case{"-", false},
                      Case{"/", false}, Case{"-simulate", false}, Case{"file -u", true},
                      Case{"-x /UNR", true}, Case{"u", false},
                      // Paths are names, not options in the "/" form.
                      Case{"/no/such/dir -u", true}, Case{"/u/fw", false},
                      Case{"/tmp", false}, Case{"--version", false}, Case{"--help", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return tvtest::case_name(info.param.arguments); });

TEST(CommandLine, TokensAreOptionsWithTheirSwitchOrNames)
{
    // Exactly one switch character is taken off. "--x" therefore leaves "-x", and a lone "-" is an
    // option with empty text.
    const std::vector<CmdToken> tokens =
        TokenizeCommandLine({"-u", "/Unreg", "name", "-", "--x"});
    // The loop below indexes the expected table by the token count, so a wrong count has to stop
    // the test here.
    ASSERT_EQ(tokens.size(), 5u);
    const std::pair<CmdToken::Kind, const char*> expected[] = {
        {CmdToken::Option, "u"}, {CmdToken::Option, "Unreg"}, {CmdToken::Name, "name"},
        {CmdToken::Option, ""},  {CmdToken::Option, "-x"}};
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].first) << i;
        EXPECT_EQ(tokens[i].text, expected[i].second) << i;
    }
}

TEST(CommandLine, AbsolutePathsAreNamesOtherSlashWordsOptions)
{
    // "/" and "/tmp" exist; "/srv/none/fw" holds a second "/"; "/Unreg" and
    // "/no-such-word" are neither.
    const std::pair<const char*, CmdToken::Kind> cases[] = {
        {"/", CmdToken::Name},           {"/tmp", CmdToken::Name},
        {"/srv/none/fw", CmdToken::Name}, {"/home/op/RAX.HEX", CmdToken::Name},
        {"/Unreg", CmdToken::Option},    {"/no-such-word", CmdToken::Option},
        {"-/x/y", CmdToken::Option},      {"fw/v4", CmdToken::Name}};
    for (const auto& [argument, kind] : cases) {
        const std::vector<CmdToken> tokens = TokenizeCommandLine({argument});
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind, kind) << argument;
        // A name keeps its whole text, while an option loses its first character: "/Unreg" gives
        // "Unreg".
        EXPECT_EQ(tokens[0].text, kind == CmdToken::Name ? argument : argument + 1) << argument;
    }
}

TEST(CommandLine, FolderArgumentIsTheFirstName)
{
    const std::pair<QStringList, QString> cases[] = {
        {{}, QString()},
        {{"-u", "-simulate"}, QString()},
        {{"fw"}, "fw"},
        {{"-simulate", "/srv/fw/RAX.HEX"}, "/srv/fw/RAX.HEX"},
        {{"/UNREGISTER", "one", "two"}, "one"},
        {{"."}, "."}};
    for (const auto& [arguments, folder] : cases) {
        EXPECT_EQ(FolderArgument(arguments), folder) << arguments.join(' ').toStdString();
        // Qt treats a null and an empty string as equal, so nullness is compared separately. Null
        // is how the function says that no folder was given.
        EXPECT_EQ(FolderArgument(arguments).isNull(), folder.isNull());
    }
}

TEST(CommandLine, VersionAndHelpOptions)
{
    struct VersionHelp {
        QStringList arguments;
        bool version;
        bool help;
    };
    // Unlike the unregister option, these words must be complete: "-v" and "--hel" are refused.
    // Help has two short forms of its own, "-h" and "/?". One dash, two dashes and a slash all
    // work, in any case.
    const VersionHelp cases[] = {
        {{}, false, false},           {{"--version"}, true, false}, {{"-VERSION"}, true, false},
        {{"/version"}, true, false},  {{"-v"}, false, false},       {{"version"}, false, false},
        {{"--versions"}, false, false}, {{"--help"}, false, true},  {{"-h"}, false, true},
        {{"/?"}, false, true},        {{"-Help"}, false, true},     {{"help"}, false, false},
        {{"fw", "--help", "-u"}, false, true}, {{"--hel"}, false, false}};
    for (const auto& c : cases) {
        const std::string text = c.arguments.join(' ').toStdString();
        EXPECT_EQ(WantsVersion(c.arguments), c.version) << text;
        EXPECT_EQ(WantsHelp(c.arguments), c.help) << text;
    }
}

TEST(CommandLine, SimulateOption)
{
    // The word must be exact apart from case, so "-sim" and "-simulated" are both refused although
    // "-unreg" is accepted for unregistering.
    const std::pair<QStringList, bool> cases[] = {
        {{}, false},           {{"-simulate"}, true},  {{"/Simulate"}, true},
        {{"--simulate"}, true}, {{"-sim"}, false},     {{"simulate"}, false},
        {{"-u", "-SIMULATE"}, true}, {{"-simulated"}, false}};
    for (const auto& [arguments, simulate] : cases)
        EXPECT_EQ(WantsSimulation(arguments), simulate) << arguments.join(' ').toStdString();
}

}  // namespace
