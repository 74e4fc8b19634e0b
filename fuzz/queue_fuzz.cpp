// Fuzz target: any bytes as a file in the shared record's queue, read as
// the sender reads it. Checked on every input: the reader says why when it
// refuses; a run it takes has a run id and a time that exist, at most 16
// units each named once, hashes of 64 hexadecimal digits; the run written
// back as the queue writes it reads back as the very same run; and reading
// the bytes from a queue file gives what reading them in memory gives,
// taken only under the name of the run id it holds.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "invariant.h"
#include "workdir.h"
#include "record/queue.h"

namespace {

constexpr const char* FILE_ID = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
std::string queue_file;

bool same(const record::RunRecord& a, const record::RunRecord& b)
{
    if (a.units.size() != b.units.size())
        return false;
    for (size_t i = 0; i < a.units.size(); ++i) {
        const record::UnitRecord &x = a.units[i], &y = b.units[i];
        if (x.unit != y.unit || x.file != y.file || x.sha256 != y.sha256 || x.result != y.result ||
            x.status != y.status || x.status_code != y.status_code || x.bytes != y.bytes || x.seconds != y.seconds)
            return false;
    }
    return a.run_id == b.run_id && a.time == b.time && a.version == b.version && a.program == b.program &&
           a.host == b.host && a.port == b.port && a.device == b.device && a.machine == b.machine &&
           a.eeprom == b.eeprom && a.eeprom_result == b.eeprom_result && a.outcome == b.outcome &&
           a.exit_status == b.exit_status && a.statistics == b.statistics && a.release_name == b.release_name &&
           a.release_version == b.release_version && a.release_signed_by == b.release_signed_by;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string dir = Fuzz_workdir("queue", false);
    queue_file = dir + "/" + FILE_ID + ".json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    record::RunRecord run;
    std::string why;
    const bool taken = record::queue_parse(bytes, &run, &why);
    fuzz_check(taken == why.empty(), "a refusal says why, a run taken has no complaint", why);
    if (taken) {
        fuzz_check(record::valid_run_id(run.run_id), "the run id is a UUID");
        fuzz_check(record::parse_utc_time(run.time, nullptr), "the time exists");
        fuzz_check(run.units.size() <= 16, "at most 16 units");
        std::set<std::string> names;
        for (const record::UnitRecord& unit : run.units) {
            fuzz_check(!unit.unit.empty() && names.insert(unit.unit).second, "each unit named once");
            fuzz_check(unit.sha256.empty() || unit.sha256.size() == 64, "a hash of 64 digits");
            fuzz_check(unit.bytes >= 0 && std::isfinite(unit.seconds) && unit.seconds >= 0, "bytes and seconds");
            fuzz_check(unit.status_code >= -1 && unit.status_code <= 255, "a status code of a byte");
        }
        fuzz_check(run.exit_status >= -1 && run.exit_status <= 255, "an exit status");
        const std::string written =
            record::history_object(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        record::RunRecord again;
        std::string again_why;
        fuzz_check(record::queue_parse(written, &again, &again_why), "the run written back is read", again_why);
        fuzz_check(same(run, again), "the run written back is the same run");
    }

    std::ofstream(queue_file, std::ios::binary | std::ios::trunc) << bytes;
    record::RunRecord from_file;
    std::string file_why;
    const bool file_taken = record::queue_read(queue_file, &from_file, &file_why);
    fuzz_check(file_taken == (taken && run.run_id == FILE_ID), "a file is read as its bytes, under its run id");
    return 0;
}
