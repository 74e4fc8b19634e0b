// Fuzz target: any bytes as the history file, read by `tervak-cli history`
// as text and as JSON. Checked on every input: reading never fails; every
// non-empty line is either a run or named as damaged, in the order of the
// file; the JSON output parses and holds the latest runs asked for, and
// the damaged lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "invariant.h"
#include "workdir.h"
#include "cli/history.h"
#include "record/history.h"

namespace {

std::string history_file;
std::string output_file;

// Runs the command with its output in `output_file`, and returns its status.
int run_captured(const cli::HistoryArgs& args)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    fuzz_check(saved_out >= 0 && saved_err >= 0 && out >= 0 && null >= 0, "output redirection");
    dup2(out, 1);
    dup2(null, 2);
    const int status = cli::run_history(args);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, out, null})
        close(fd);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string dir = Fuzz_workdir("history", false);
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    history_file = record::history_path();
    fuzz_check(history_file == dir + "/tervak/history.jsonl", "history path under XDG_STATE_HOME");
    std::string error;
    fuzz_check(record::history_append_line(history_file, "{}", &error), "history directory made");
    output_file = dir + "/output";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte asks for how many runs; the rest is the file.
    const int count = data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream file(history_file, std::ios::binary | std::ios::trunc);
        file << text;
    }

    std::vector<record::HistoryEntry> entries;
    std::vector<int> damaged;
    std::string error;
    fuzz_check(record::history_read(history_file, &entries, &damaged, &error), "history read failed");
    size_t lines = 0, number = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++number;
        lines += !line.empty();
    }
    fuzz_check(entries.size() + damaged.size() == lines, "a line neither a run nor damaged");
    int last = 0;
    for (const record::HistoryEntry& e : entries) {
        fuzz_check(e.run.is_object() && e.line > last && static_cast<size_t>(e.line) <= number,
                   "runs out of order or not objects");
        last = e.line;
    }

    fuzz_check(run_captured({count, false, {}, {}, false}) == 0, "the text listing failed");
    fuzz_check(run_captured({count, true, {}, {}, false}) == 0, "the JSON listing failed");
    std::ifstream out(output_file, std::ios::binary);
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    fuzz_check(!j.is_discarded() && j.is_object(), "the JSON listing does not parse");
    const size_t want = std::min(entries.size(), static_cast<size_t>(count));
    fuzz_check(j["runs"].is_array() && j["runs"].size() == want, "not the latest runs asked for");
    fuzz_check(j["damaged_lines"].is_array() && j["damaged_lines"].size() == damaged.size(),
               "damaged lines not all named");
    return 0;
}
