// The manual pages of the three programs: the sections a reader looks for,
// a synopsis line per command, and every option that --help names; man
// renders each without a warning.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "cli_process.h"
#include "support/hexgen.h"

namespace clitest {
namespace {

struct Page {
    const char* program;
    const char* binary;  // under the build tree
    int synopsis_lines;  // one per command
};

// The page's text with roff's escapes for '-' undone.
std::string page_text(const std::string& program)
{
    std::string text = tvtest::read_file(std::string(TERVAK_SOURCE_DIR) + "/docs/man/" + program + ".1");
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST(ManPages, HaveTheSectionsASynopsisLinePerCommandAndEveryOptionOfTheHelp)
{
    // tervak-cli: six commands, history twice (--sync takes no other option),
    // release twice (make, verify), --help | --version.
    const Page pages[] = {{"tervak-cli", "src/cli/tervak-cli", 9},
                          {"tervak-sim", "src/sim/tervak-sim", 2},
                          {"tervak", "src/ui/tervak", 2}};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.program);
        const std::string text = page_text(page.program);
        size_t at = 0;
        for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH EXIT STATUS",
                                    ".SH FILES", ".SH EXAMPLES"}) {
            const size_t found = text.find(std::string("\n") + section + "\n");
            EXPECT_NE(found, std::string::npos) << section;
            EXPECT_GT(found, at) << section << " out of order";
            at = found == std::string::npos ? at : found;
        }
        // The synopsis: lines without filling, one per command.
        const size_t from = text.find(".SH SYNOPSIS\n.nf\n");
        const size_t to = text.find("\n.fi\n", from);
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        const std::string synopsis = text.substr(from, to - from);
        EXPECT_EQ(std::count(synopsis.begin(), synopsis.end(), '\n') - 1, page.synopsis_lines) << synopsis;

        const Finished help = run_program(std::string(TERVAK_BINARY_DIR) + "/" + page.binary, {"--help"},
                                          TERVAK_BINARY_DIR, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_EQ(help.status, 0) << help.err;
        const std::regex option("(^|[\\s\\[|(,])(--?[a-z][a-z0-9-]*)");
        std::set<std::string> options;
        for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator();
             ++it)
            options.insert((*it)[2]);
        EXPECT_GT(options.size(), 3u);
        for (const std::string& name : options)
            EXPECT_NE(text.find(name), std::string::npos) << name << " of --help is not in the page";
    }
}

TEST(ManPages, RenderWithoutWarnings)
{
    for (const char* program : {"tervak-cli", "tervak-sim", "tervak"}) {
        const std::string page = std::string(TERVAK_SOURCE_DIR) + "/docs/man/" + program + ".1";
        const Finished shown = run_program("/bin/sh", {"-c", "MANWIDTH=100 man --warnings -l '" + page + "' 2>&1 >/dev/null"},
                                           TERVAK_BINARY_DIR, {});
        EXPECT_EQ(shown.status, 0) << program;
        EXPECT_EQ(shown.out, "") << program;
    }
}

}  // namespace
}  // namespace clitest
