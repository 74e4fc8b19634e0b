// bench-runner: runs every benchmark of the program, prints one table with
// each figure beside its target and writes the figures as JSON.
//
//   bench-runner [--work DIR] [--out FILE] [--runs N] [--skip-wire] [--only-download]
//                [--skip-record] [--only-record]
#include <algorithm>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "hexgen.h"
#include "process.h"
#include "stats.h"
#include "trace_stats.h"
#include "wire/frame.h"

using nlohmann::json;

namespace {

// The RS485 line: 38400 baud, 8E1 = start + 8 data + parity + stop bits.
constexpr double LINE_BAUD = 38400;
constexpr double LINE_BITS_PER_CHAR = 1 + 8 + 1 + 1;

// Data bytes a second that no program can beat: a full data frame and its
// answer occupy the line for MAXFRAME + MINFRAME characters.
double protocol_limit()
{
    const double chars_per_second = LINE_BAUD / LINE_BITS_PER_CHAR;
    return static_cast<double>(MAXDATA) / (MAXFRAME + MINFRAME) * chars_per_second;
}

struct Figure {
    std::string key;
    std::string label;
    double value = 0;
    bool measured = false;
    std::string unit;
    std::string target;   // as shown
    int met = -1;         // 1 met, 0 missed, -1 no target or not measured
    std::string note;
};

struct Runner {
    std::string work;
    std::string out = "bench/results.json";
    int runs = 11;
    bool skip_wire = false;
    bool only_download = false;  // the wire-timed runs alone
    bool skip_record = false;    // no shared record (it needs PostgreSQL)
    bool only_record = false;    // the shared record alone
    double single_wall = 0;      // the wire-timed single download, for the fleet's comparison

    std::deque<Figure> figures;  // stable references while figures are added
    json details = json::object();
    HexImage image;
    std::string hex_path;
    long hex_size = 0;

    Figure& add(const std::string& key, const std::string& label, const std::string& unit,
                const std::string& target)
    {
        figures.push_back(Figure{key, label, 0, false, unit, target, -1, ""});
        return figures.back();
    }

    void set(Figure& f, double value, int met)
    {
        f.value = value;
        f.measured = true;
        f.met = met;
    }

    bool prepare();
    void hex_in_process();
    void hex_processes();
    void hex_cpu_against_objcopy();
    void download_in_process();
    void download_wire_timed();
    void download_fleet();
    void record_sync();
    void record_history();
    void report();
};

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Runner::prepare()
{
    mkdir(work.c_str(), 0755);
    char* absolute = realpath(work.c_str(), nullptr);
    if (!absolute) {
        std::perror(work.c_str());
        return false;
    }
    work = absolute;
    std::free(absolute);
    hex_path = work + "/RAX.HEX";
    if (!Hexgen_write(image, hex_path)) {
        std::perror(hex_path.c_str());
        return false;
    }
    struct stat st{};
    stat(hex_path.c_str(), &st);
    hex_size = static_cast<long>(st.st_size);
    details["image"] = {{"file", hex_path},
                        {"file_bytes", hex_size},
                        {"data_bytes", image.end - image.first},
                        {"first", image.first},
                        {"end", image.end},
                        {"record_bytes", image.record_bytes}};
    std::fprintf(stderr, "image: %s, %ld bytes of HEX, %u data bytes\n", hex_path.c_str(), hex_size,
                 image.end - image.first);
    return true;
}

void Runner::hex_in_process()
{
    Figure& f = add("hex_read_mb_per_s", "HEX reading in process", "MB/s", ">= 400");
    const std::string json_out = work + "/hexread.json";
    std::fprintf(stderr, "HEX reader in process ...\n");
    ProcessRun run = Process_run({BENCH_HEXREAD_PATH, "--benchmark_format=console",
                                  "--benchmark_out_format=json", "--benchmark_out=" + json_out,
                                  "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"},
                                 false, "", work + "/hexread.err");
    if (run.status != 0) {
        f.note = "bench-hexread failed, see " + work + "/hexread.err";
        return;
    }
    // Environment for the benchmark: the generated image.
    json result = json::parse(text_of(json_out), nullptr, false);
    if (result.is_discarded()) {
        f.note = "unreadable benchmark output";
        return;
    }
    for (const json& b : result["benchmarks"]) {
        if (b.value("aggregate_name", "") == "median") {
            const double mb = b["bytes_per_second"].get<double>() / 1e6;
            set(f, mb, mb >= 400);
            details["hex_read_in_process"] = b;
        }
    }
}

// The same file through three programs, each a whole process, interleaved,
// median of `runs` runs each.
void Runner::hex_processes()
{
    Figure& ours = add("check_ms", "tervak-cli check, whole process (wall)", "ms", "(reported)");
    Figure& vs_objcopy = add("objcopy_ratio", "objcopy -I ihex time / ours", "x", "> 1");
    Figure& vs_srec = add("srec_cat_ratio", "srec_cat -intel time / ours", "x", "> 1");

    const ProcessRun first = Process_run({TERVAK_CLI_PATH, "check", hex_path}, true);
    details["check_output"] = first.out;
    if (first.status != 0) {
        ours.note = "tervak-cli check rejects the image (status " + std::to_string(first.status) + ")";
        return;
    }
    const std::vector<std::vector<std::string>> commands = {
        {TERVAK_CLI_PATH, "check", hex_path},
        {"objcopy", "-I", "ihex", "-O", "binary", hex_path, work + "/objcopy.bin"},
        {"srec_cat", hex_path, "-intel", "-offset", "-0x80000", "-o", work + "/srec_cat.bin", "-binary"},
    };
    std::vector<std::vector<double>> walls(commands.size());
    std::vector<std::vector<double>> cpus(commands.size());
    std::fprintf(stderr, "HEX reading as whole processes, %d runs each ...\n", runs);
    for (int r = 0; r < runs + 1; ++r) {
        for (size_t c = 0; c < commands.size(); ++c) {
            const ProcessRun run = Process_run(commands[c], false);
            if (run.status != 0) {
                (c == 1 ? vs_objcopy : vs_srec).note = commands[c][0] + " failed";
                return;
            }
            if (r > 0) {  // the first round warms the caches
                walls[c].push_back(run.wall);
                cpus[c].push_back(run.user + run.sys);
            }
        }
    }
    if (text_of(work + "/objcopy.bin") != text_of(work + "/srec_cat.bin")) {
        vs_srec.note = "objcopy and srec_cat read the file differently";
        return;
    }
    const double t_ours = Stats_median(walls[0]);
    const double t_objcopy = Stats_median(walls[1]);
    const double t_srec = Stats_median(walls[2]);
    set(ours, t_ours * 1e3, -1);
    set(vs_objcopy, t_objcopy / t_ours, t_objcopy > t_ours);
    set(vs_srec, t_srec / t_ours, t_srec > t_ours);
    const double c_ours = Stats_median(cpus[0]);
    const double c_objcopy = Stats_median(cpus[1]);
    const double c_srec = Stats_median(cpus[2]);
    char note[128];
    std::snprintf(note, sizeof note, "CPU %.1f ms", c_ours * 1e3);
    ours.note = note;
    std::snprintf(note, sizeof note, "objcopy %.1f ms; CPU ratio %.2f", t_objcopy * 1e3, c_objcopy / c_ours);
    vs_objcopy.note = note;
    std::snprintf(note, sizeof note, "srec_cat %.1f ms; CPU ratio %.2f", t_srec * 1e3, c_srec / c_ours);
    vs_srec.note = note;
    details["hex_processes_ms"] = {{"runs", runs},
                                   {"tervak_cli_check", t_ours * 1e3},
                                   {"objcopy", t_objcopy * 1e3},
                                   {"srec_cat", t_srec * 1e3},
                                   {"cpu_tervak_cli_check", c_ours * 1e3},
                                   {"cpu_objcopy", c_objcopy * 1e3},
                                   {"cpu_srec_cat", c_srec * 1e3}};
}

// CPU time (user + system) of `tervak-cli check FILE` against
// `objcopy -I ihex -O binary FILE OUT`, whole processes, on four files of
// the full window: ours and srec_cat's, 16- and 32-byte records. Each round
// runs the pair back to back (in alternating order), so that both see the
// same load; the figure is the median of `runs` rounds of each, after one
// warm-up round.
void Runner::hex_cpu_against_objcopy()
{
    struct Input {
        std::string key;
        std::string label;
        std::string path;
    };
    const std::string binary = work + "/window.bin";
    std::vector<Input> inputs;
    for (int record : {16, 32}) {
        HexImage ours = image;
        ours.record_bytes = record;
        const std::string path = work + "/hexgen" + std::to_string(record) + ".hex";
        if (!Hexgen_write(ours, path)) {
            std::perror(path.c_str());
            return;
        }
        inputs.push_back({"hexgen" + std::to_string(record), "hexgen", path});
    }
    // srec_cat writes the same data (objcopy's reading of our file) in its
    // own layout: line feeds only, its own segment records.
    const bool have_binary =
        Process_run({"objcopy", "-I", "ihex", "-O", "binary", hex_path, binary}, false).status == 0;
    char offset[16], start[24];
    std::snprintf(offset, sizeof offset, "0x%X", image.first);
    std::snprintf(start, sizeof start, "0x%04X%04X", image.start_cs, image.start_ip);
    for (int record : {16, 32}) {
        const std::string path = work + "/srec_cat" + std::to_string(record) + ".hex";
        const bool made = have_binary &&
                          Process_run({"srec_cat", binary, "-binary", "-offset", offset, "-o", path, "-intel",
                                       "-address-length=3", "-output-block-size=" + std::to_string(record),
                                       "-execution-start-address=" + std::string(start)},
                                      false)
                                  .status == 0;
        inputs.push_back({made ? "srec_cat" + std::to_string(record) : "", "srec_cat", path});
    }
    std::fprintf(stderr, "tervak-cli check against objcopy, CPU, %d paired runs on 4 files ...\n", runs);
    json all = json::object();
    for (const Input& in : inputs) {
        const std::string record = in.path.find("16.hex") != std::string::npos ? "16" : "32";
        Figure& f = add("cpu_ratio_" + (in.key.empty() ? "srec_cat" + record : in.key),
                        "check/objcopy CPU: " + in.label + ", " + record + "-byte records", "x", "< 1");
        if (in.key.empty()) {
            f.note = "srec_cat could not write the file";
            continue;
        }
        const ProcessRun first = Process_run({TERVAK_CLI_PATH, "check", in.path}, true);
        if (first.status != 0) {
            f.note = "tervak-cli check rejects " + in.path;
            continue;
        }
        const std::vector<std::string> ours = {TERVAK_CLI_PATH, "check", in.path};
        const std::vector<std::string> theirs = {"objcopy", "-I", "ihex", "-O", "binary", in.path,
                                                 work + "/objcopy-" + in.key + ".bin"};
        std::vector<double> cpu_ours, cpu_theirs;
        bool failed = false;
        for (int r = 0; r < runs + 1 && !failed; ++r) {
            ProcessRun a, b;
            if (r % 2 == 0) {
                a = Process_run(ours, false);
                b = Process_run(theirs, false);
            } else {
                b = Process_run(theirs, false);
                a = Process_run(ours, false);
            }
            failed = a.status != 0 || b.status != 0;
            if (r > 0) {
                cpu_ours.push_back(a.user + a.sys);
                cpu_theirs.push_back(b.user + b.sys);
            }
        }
        if (failed) {
            f.note = "a run failed";
            continue;
        }
        const double c_ours = Stats_median(cpu_ours);
        const double c_theirs = Stats_median(cpu_theirs);
        set(f, c_ours / c_theirs, c_ours < c_theirs);
        struct stat st{};
        stat(in.path.c_str(), &st);
        char note[128];
        std::snprintf(note, sizeof note, "check %.2f ms, objcopy %.2f ms CPU; %.0f KB of HEX", c_ours * 1e3,
                      c_theirs * 1e3, static_cast<double>(st.st_size) / 1e3);
        f.note = note;
        all[in.key] = {{"file", in.path},
                       {"file_bytes", static_cast<long>(st.st_size)},
                       {"runs", runs},
                       {"cpu_check_ms", c_ours * 1e3},
                       {"cpu_objcopy_ms", c_theirs * 1e3},
                       {"ratio", c_ours / c_theirs}};
    }
    details["check_against_objcopy_cpu"] = all;
}

void Runner::download_in_process()
{
    Figure& median = add("turnaround_median_ms", "Turnaround median (no wire timing)", "ms", "< 0.2");
    Figure& p99 = add("turnaround_p99_ms", "Turnaround 99th percentile", "ms", "(reported)");
    Figure& before_data = add("turnaround_data_median_ms", "  median before data frames only", "ms", "(reported)");
    Figure& inside = add("turnaround_data_inside_ms", "  of which inside the program", "ms", "(reported)");
    Figure& allocs = add("allocations", "Heap allocations after Load_open (capture apart)", "", "0");
    std::fprintf(stderr, "download in process against the simulated machine ...\n");
    const ProcessRun run = Process_run({BENCH_DOWNLOAD_PATH, "--hex", hex_path}, true, work,
                                       work + "/download.err");
    json result = json::parse(run.out, nullptr, false);
    if (run.status != 0 || result.is_discarded()) {
        median.note = "bench-download failed, see " + work + "/download.err";
        return;
    }
    details["download_in_process"] = result;
    const uint64_t data = result["data_bytes"].get<uint64_t>();
    if (data != image.end - image.first) {
        median.note = "the machine received " + std::to_string(data) + " bytes";
        return;
    }
    const json& t = result["turnaround_us"];
    set(median, t["median"].get<double>() / 1e3, t["median"].get<double>() < 200);
    set(p99, t["p99"].get<double>() / 1e3, -1);
    median.note = std::to_string(t["count"].get<uint64_t>()) + " exchanges";
    if (t.contains("before_data")) {
        const json& d = t["before_data"];
        set(before_data, d["median"].get<double>() / 1e3, -1);
        char note[96];
        std::snprintf(note, sizeof note, "p99 %.3f ms over %llu data frames", d["p99"].get<double>() / 1e3,
                      static_cast<unsigned long long>(d["count"].get<uint64_t>()));
        before_data.note = note;
    }
    if (result.contains("inside_program_us")) {
        const json& d = result["inside_program_us"]["before_data"];
        set(inside, d["median"].get<double>() / 1e3, -1);
        char note[96];
        std::snprintf(note, sizeof note, "p99 %.3f ms: answer taken to data frame handed out",
                      d["p99"].get<double>() / 1e3);
        inside.note = note;
    }
    const uint64_t n = result["allocations"].get<uint64_t>();
    set(allocs, static_cast<double>(n), n == 0);
    allocs.note = std::to_string(result["capture_allocations"].get<uint64_t>()) + " capture area(s) apart";
}

// tervak-cli downloading into a separately started tervak-sim that paces
// the line like the real one.
void Runner::download_wire_timed()
{
    Figure& eff = add("line_efficiency", "Line efficiency (wire-timed, whole run)", "", ">= 0.98");
    Figure& phase = add("line_efficiency_data_phase", "  same, first data frame to last answer", "", "(reported)");
    Figure& turn_wire = add("wire_turnaround_median_ms", "  answer to next frame, inside the program", "ms",
                            "(reported)");
    Figure& excess = add("answer_lateness_median_ms", "  answer later than the line allows (outside)", "ms",
                         "(reported)");
    Figure& cpu = add("cpu_percent", "CPU user+sys / wall (wire-timed)", "%", "< 1");
    if (skip_wire) {
        eff.note = cpu.note = "skipped";
        return;
    }
    Background sim;
    const std::string received = work + "/received";
    mkdir(received.c_str(), 0755);
    std::remove((received + "/RAX.bin").c_str());
    if (!Background_start({TERVAK_SIM_PATH, "--wire-time", "--out", received}, &sim, work + "/sim.err")) {
        eff.note = "cannot start tervak-sim";
        return;
    }
    std::string device;
    std::string line;
    while (device.empty() && Background_line(&sim, &line, 5000)) {
        const size_t at = line.find("/dev/");
        if (at != std::string::npos) device = line.substr(at, line.find_first_of(" \t", at) - at);
    }
    if (device.empty()) {
        Background_stop(&sim, SIGTERM);
        eff.note = "tervak-sim named no device";
        return;
    }
    std::fprintf(stderr, "wire-timed download into %s (about %.0f s) ...\n", device.c_str(),
                 (image.end - image.first) / protocol_limit());
    const std::string trace = work + "/wire-trace.txt";
    const ProcessRun run = Process_run({TERVAK_CLI_PATH, "download", "--port", device, "--dir", work,
                                        "--trace", trace, "--json", "RAX"},
                                       true, "", work + "/wire.err");
    Background_stop(&sim, SIGTERM);
    // The machine's copy of the image must equal objcopy's reading of the file.
    // objcopy's copy is made by the HEX benchmarks, which --only-download leaves out.
    const std::string expected = text_of(work + "/objcopy.bin");
    const bool same = !text_of(received + "/RAX.bin").empty() &&
                      (expected.empty() ? only_download : text_of(received + "/RAX.bin") == expected);
    json result = json::parse(run.out, nullptr, false);
    details["wire_timed"] = {{"status", run.status}, {"wall_s", run.wall}, {"user_s", run.user},
                             {"sys_s", run.sys}, {"cli", result.is_discarded() ? json(run.out) : result}};
    details["wire_timed"]["image_matches_objcopy"] = same;
    if (run.status != 0 || !same) {
        eff.note = cpu.note = run.status != 0
            ? "tervak-cli download ended with status " + std::to_string(run.status)
            : "the machine's image differs from the file";
        return;
    }
    const double bytes = image.end - image.first;
    const double rate = bytes / run.wall;
    single_wall = run.wall;
    char note[128];
    const double e = rate / protocol_limit();
    set(eff, e, e >= 0.98);
    std::snprintf(note, sizeof note, "%.1f B/s of %.1f B/s, %.1f s", rate, protocol_limit(), run.wall);
    eff.note = note;
    // Where the time went, from the program's own trace of the exchanges.
    const TraceStats ts = Trace_analyse(trace, LINE_BITS_PER_CHAR / LINE_BAUD);
    if (ts.ok) {
        const double phase_rate = bytes / ts.data_phase;
        set(phase, phase_rate / protocol_limit(), -1);
        std::snprintf(note, sizeof note, "%.1f B/s over %.2f s; line busy %.2f s", phase_rate, ts.data_phase,
                      ts.wire_ideal);
        phase.note = note;
        set(turn_wire, ts.turnaround_median * 1e3, -1);
        std::snprintf(note, sizeof note, "p99 %.3f ms, sum %.3f s over %d exchanges", ts.turnaround_p99 * 1e3,
                      ts.turnaround_sum, ts.exchanges);
        turn_wire.note = note;
        set(excess, ts.excess_median * 1e3, -1);
        std::snprintf(note, sizeof note, "p99 %.3f ms, sum %.3f s", ts.excess_p99 * 1e3, ts.excess_sum);
        excess.note = note;
        details["wire_timed"]["trace"] = {{"exchanges", ts.exchanges},
                                          {"data_phase_s", ts.data_phase},
                                          {"line_busy_s", ts.wire_ideal},
                                          {"program_turnaround_sum_s", ts.turnaround_sum},
                                          {"program_turnaround_median_ms", ts.turnaround_median * 1e3},
                                          {"program_turnaround_p99_ms", ts.turnaround_p99 * 1e3},
                                          {"answer_lateness_sum_s", ts.excess_sum},
                                          {"answer_lateness_median_ms", ts.excess_median * 1e3},
                                          {"answer_lateness_p99_ms", ts.excess_p99 * 1e3}};
    } else {
        phase.note = "no usable trace";
    }
    const double c = (run.user + run.sys) / run.wall * 100;
    set(cpu, c, c < 1);
    std::snprintf(note, sizeof note, "user %.3f s + sys %.3f s", run.user, run.sys);
    cpu.note = note;
}

// Eight machines at once, each on its own wire-timed simulated line, served
// by one tervak-cli command: each machine's efficiency, the CPU of the
// command and all its worker processes, and the wall time against one alone.
void Runner::download_fleet()
{
    constexpr int MACHINES = 8;
    Figure& worst = add("fleet_line_efficiency_min", "8 machines: lowest line efficiency", "", ">= 0.98");
    Figure& spread = add("fleet_line_efficiency_max", "  highest", "", "(reported)");
    Figure& cpu = add("fleet_cpu_percent_of_core", "8 machines: CPU of the command / one core", "%", "< 5");
    Figure& wall = add("fleet_wall_ratio", "8 machines: wall time / one machine alone", "x", "(reported)");
    if (skip_wire) {
        worst.note = cpu.note = "skipped";
        return;
    }
    std::vector<Background> sims(MACHINES);
    std::vector<std::string> devices;
    std::vector<std::string> args = {TERVAK_CLI_PATH, "download", "--dir", work, "--json",
                                     "--trace", work + "/fleet-trace.txt"};
    for (int i = 0; i < MACHINES; ++i) {
        const std::string out = work + "/fleet-received-" + std::to_string(i);
        mkdir(out.c_str(), 0755);
        std::remove((out + "/RAX.bin").c_str());
        if (!Background_start({TERVAK_SIM_PATH, "--wire-time", "--out", out}, &sims[static_cast<size_t>(i)],
                              work + "/fleet-sim.err")) {
            worst.note = "cannot start tervak-sim";
            for (int k = 0; k < i; ++k)
                Background_stop(&sims[static_cast<size_t>(k)], SIGTERM);
            return;
        }
        std::string line, device;
        while (device.empty() && Background_line(&sims[static_cast<size_t>(i)], &line, 5000)) {
            const size_t at = line.find("/dev/");
            if (at != std::string::npos) device = line.substr(at, line.find_first_of(" \t", at) - at);
        }
        devices.push_back(device);
        args.insert(args.end(), {"--port", device});
    }
    args.push_back("RAX");
    std::fprintf(stderr, "wire-timed download into %d machines at once (about %.0f s) ...\n", MACHINES,
                 (image.end - image.first) / protocol_limit());
    const std::string load_before = text_of("/proc/loadavg");
    const ProcessRun run = Process_run(args, true, "", work + "/fleet.err");
    const std::string load_after = text_of("/proc/loadavg");
    for (Background& sim : sims)
        Background_stop(&sim, SIGTERM);
    json result = json::parse(run.out, nullptr, false);
    details["fleet"] = {{"machines", MACHINES}, {"status", run.status}, {"wall_s", run.wall},
                        {"user_s", run.user}, {"sys_s", run.sys}, {"single_wall_s", single_wall},
                        {"load_average_before", load_before}, {"load_average_after", load_after},
                        {"cli", result.is_discarded() ? json(run.out) : result}};
    const std::string reference = text_of(work + "/received/RAX.bin");
    bool same = true;
    for (int i = 0; i < MACHINES; ++i) {
        const std::string got = text_of(work + "/fleet-received-" + std::to_string(i) + "/RAX.bin");
        same = same && !got.empty() && (reference.empty() || got == reference);
    }
    details["fleet"]["images_match"] = same;
    if (run.status != 0 || !same || result.is_discarded()) {
        worst.note = cpu.note = run.status != 0 ? "tervak-cli download ended with status " + std::to_string(run.status)
                                                : "a machine's image differs";
        return;
    }
    // Each machine's unit time, from its first refresh to its verdict, as its report gives it.
    const double bytes = image.end - image.first;
    double lo = 1e9, hi = 0;
    json per_machine = json::array();
    for (const json& m : result["machines"]) {
        const double seconds = m["units"][0]["seconds"].get<double>();
        const double e = bytes / seconds / protocol_limit();
        lo = std::min(lo, e);
        hi = std::max(hi, e);
        per_machine.push_back({{"device", m["device"]}, {"seconds", seconds}, {"efficiency", e}});
    }
    details["fleet"]["per_machine"] = per_machine;
    char note[160];
    set(worst, lo, lo >= 0.98);
    std::snprintf(note, sizeof note, "whole command %.1f s: %.3f of the limit for each", run.wall,
                  bytes / run.wall / protocol_limit());
    worst.note = note;
    set(spread, hi, -1);
    const double c = (run.user + run.sys) / run.wall * 100;
    set(cpu, c, c < 5);
    std::snprintf(note, sizeof note, "user %.2f s + sys %.2f s; load %.4s before, %.4s after", run.user, run.sys,
                  load_before.c_str(), load_after.c_str());
    cpu.note = note;
    if (single_wall > 0) {
        set(wall, run.wall / single_wall, -1);
        std::snprintf(note, sizeof note, "%.1f s against %.1f s", run.wall, single_wall);
        wall.note = note;
    }
}

// The shared record: bench-record-sync sends a queue of 10,000 runs with
// tervak-cli history --sync, then the same again.
void Runner::record_sync()
{
    Figure& send = add("record_sync_10000_s", "Shared record: 10,000 queued runs, one sync", "s", "< 60");
    Figure& rate = add("record_sync_runs_per_s", "  runs stored a second", "runs/s", "(reported)");
    Figure& again = add("record_resync_10000_s", "  the same 10,000 again, all there already", "s", "(reported)");
    std::fprintf(stderr, "shared record: 10,000 runs into PostgreSQL ...\n");
    const ProcessRun run = Process_run({BENCH_RECORD_SYNC_PATH, TERVAK_CLI_PATH, work}, true, "",
                                       work + "/record-sync.err");
    const json result = json::parse(run.out, nullptr, false);
    if (run.status != 0 || result.is_discarded()) {
        send.note = "failed (status " + std::to_string(run.status) + "): see " + work + "/record-sync.err";
        details["record_sync"] = run.out;
        return;
    }
    details["record_sync"] = result;
    const double wall = result["send"]["wall_s"].get<double>();
    set(send, wall, wall < 60);
    char note[200];
    std::snprintf(note, sizeof note, "5 units each; tervak-cli CPU %.1f s; %s rows, queue left %zu",
                  result["send"]["user_s"].get<double>() + result["send"]["sys_s"].get<double>(),
                  result["rows_after_send"].get<std::string>().c_str(), result["left_in_queue"].get<size_t>());
    send.note = note;
    set(rate, result["runs"].get<double>() / wall, -1);
    set(again, result["again"]["wall_s"].get<double>(), -1);
    std::snprintf(note, sizeof note, "rows after: %s (none twice)", result["rows_after_again"].get<std::string>().c_str());
    again.note = note;
}

// The shared record at plant scale: bench-record-history syncs 1,000 runs
// through a link of 5 ms a round trip, and times history at 1,000 and at
// 1,000,000 runs.
void Runner::record_history()
{
    Figure& sync = add("record_sync_1000_5ms_s", "Shared record: 1,000 runs synced, 5 ms a round trip", "s", "< 2");
    std::fprintf(stderr, "shared record: history at 1,000,000 runs ...\n");
    const ProcessRun run = Process_run({BENCH_RECORD_HISTORY_PATH, TERVAK_CLI_PATH, work}, true, "",
                                       work + "/record-history.err");
    const json result = json::parse(run.out, nullptr, false);
    if (run.status != 0 || result.is_discarded()) {
        sync.note = "failed (status " + std::to_string(run.status) + "): see " + work + "/record-history.err";
        details["record_history"] = run.out;
        return;
    }
    details["record_history"] = result;
    const double wall = result["sync"]["wall_s"].get<double>();
    set(sync, wall, wall < 2);
    sync.note = "rows after: " + result["rows_after_sync"].get<std::string>();
    const std::string rows = result["rows"]["large"].get<std::string>();
    const char* const names[][2] = {{"latest_10", "history -n 10"},
                                    {"machine", "history --machine"},
                                    {"since", "history --since -n 10"}};
    for (const auto& [key, label] : names) {
        const json& small = result["small"][key];
        const json& large = result["large"][key];
        Figure& ms = add(std::string("record_history_") + key + "_ms",
                         std::string("  ") + label + " at " + rows + " runs", "ms", "< 1000");
        const double value = large["wall_ms"].get<double>();
        set(ms, value, value < 1000);
        Figure& rss = add(std::string("record_history_") + key + "_rss_kb",
                          std::string("    its max RSS (at 1,000 runs: ") +
                              std::to_string(small["max_rss_kb"].get<long>()) + " kB)",
                          "kB", "no growth");
        const double big = large["max_rss_kb"].get<double>(), little = small["max_rss_kb"].get<double>();
        // Within a tenth: the same process shape, whatever the table holds.
        set(rss, big, big < little * 1.1);
    }
}

std::string shown(const Figure& f)
{
    if (!f.measured) return "n/a";
    char text[64];
    if (f.key == "allocations") std::snprintf(text, sizeof text, "%.0f", f.value);
    else if (f.value >= 100) std::snprintf(text, sizeof text, "%.1f %s", f.value, f.unit.c_str());
    else std::snprintf(text, sizeof text, "%.4g %s", f.value, f.unit.c_str());
    return text;
}

void Runner::report()
{
    std::printf("\n%-50s %-14s %-10s %-6s %s\n", "Figure", "Value", "Target", "Met", "Note");
    std::printf("%s\n", std::string(110, '-').c_str());
    json list = json::array();
    for (const Figure& f : figures) {
        const char* met = f.met == 1 ? "yes" : f.met == 0 ? "NO" : "-";
        std::printf("%-50s %-14s %-10s %-6s %s\n", f.label.c_str(), shown(f).c_str(), f.target.c_str(), met,
                    f.note.c_str());
        list.push_back({{"key", f.key},
                        {"label", f.label},
                        {"value", f.measured ? json(f.value) : json(nullptr)},
                        {"unit", f.unit},
                        {"target", f.target},
                        {"met", f.met == 1 ? json(true) : f.met == 0 ? json(false) : json(nullptr)},
                        {"note", f.note}});
    }
    std::printf("\nprotocol limit: %.1f data bytes/s (%d / %d x %.1f chars/s)\n", protocol_limit(), MAXDATA,
                MAXFRAME + MINFRAME, LINE_BAUD / LINE_BITS_PER_CHAR);

    utsname u{};
    uname(&u);
    char when[32];
    const time_t t = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
    json doc = {{"date", when},
                {"host", {{"kernel", u.release}, {"machine", u.machine}, {"cpus", sysconf(_SC_NPROCESSORS_ONLN)}}},
                {"protocol_limit_bytes_per_s", protocol_limit()},
                {"figures", list},
                {"details", details}};
    if (only_download || only_record) {
        // A part of the benchmarks: its figures replace their own in the
        // file, the others stay as the last whole run measured them.
        std::ifstream in(out);
        json earlier = json::parse(in, nullptr, false);
        if (earlier.is_object() && earlier["figures"].is_array()) {
            json merged = earlier;
            json keys = json::array();
            for (const json& figure : list) {
                keys.push_back(figure["key"]);
                bool replaced = false;
                for (json& old : merged["figures"])
                    if (old["key"] == figure["key"]) {
                        old = figure;
                        replaced = true;
                    }
                if (!replaced)
                    merged["figures"].push_back(figure);
            }
            for (auto it = details.begin(); it != details.end(); ++it)
                if (it.key().rfind("load_average", 0) != 0)  // those of the whole run stay
                    merged["details"][it.key()] = it.value();
            merged["updated"][only_record ? "record" : "download"] = {
                {"date", when}, {"figures", keys},
                {"load_average", {details.value("load_average_before", ""), details.value("load_average_after", "")}}};
            doc = merged;
        }
    }
    std::ofstream(out) << doc.dump(2) << "\n";
    std::printf("written: %s\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Runner r;
    r.work = "bench-work";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--work") && i + 1 < argc) r.work = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) r.out = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) r.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--skip-wire")) r.skip_wire = true;
        else if (!std::strcmp(argv[i], "--only-download")) r.only_download = true;
        else if (!std::strcmp(argv[i], "--skip-record")) r.skip_record = true;
        else if (!std::strcmp(argv[i], "--only-record")) r.only_record = true;
        else {
            std::fprintf(stderr, "usage: bench-runner [--work DIR] [--out FILE] [--runs N] [--skip-wire] [--only-download]"
                                 " [--skip-record] [--only-record]\n");
            return 2;
        }
    }
    if (!r.prepare()) return 1;
    r.details["load_average_before"] = text_of("/proc/loadavg");
    setenv("TERVAK_BENCH_HEX", r.hex_path.c_str(), 1);
    if (!r.only_download && !r.only_record) {
        r.hex_in_process();
        r.hex_processes();
        r.hex_cpu_against_objcopy();
        r.download_in_process();
    }
    if (!r.only_record) {
        r.download_wire_timed();
        r.download_fleet();
    }
    if (!r.skip_record && !r.only_download) {
        r.record_sync();
        r.record_history();
    }
    r.details["load_average_after"] = text_of("/proc/loadavg");
    std::fprintf(stderr, "load average: before %s", r.details["load_average_before"].get<std::string>().c_str());
    std::fprintf(stderr, "              after  %s", r.details["load_average_after"].get<std::string>().c_str());
    r.report();
    return 0;
}
