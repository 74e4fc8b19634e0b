/*
 * Turns runs into JSON objects and back, and keeps them as lines of a history file. history_object
 * writes a RunRecord, with null for several texts that may be empty; history_record takes such an
 * object apart field by field and stops at the first one it refuses. Appending dumps the object to
 * a single line for history_append_line, while reading parses line by line and sets damaged lines
 * apart, without checking the others as records. The helpers for run ids and times fix the forms
 * that history_record accepts. No changing state is shared between calls.
 */
#include "record/history.h"

#include <iterator>

#include "record/record.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

namespace record {

// The keys keep the order in which they are set here, because ordered_json does not sort them. A
// change to a key or to its null form has to be matched in history_record, which reads the same
// object back.
nlohmann::ordered_json history_object(const RunRecord& run)
{
    nlohmann::ordered_json j;
    if (!run.run_id.empty())  // lines written before runs had an id
        j["run_id"] = run.run_id;
    j["time"] = run.time;
    j["version"] = run.version;
    j["program"] = run.program;
    j["host"] = run.host;
    j["port"] = run.port;
    j["device"] = run.device;
    j["release"] = run.release;
    j["machine"] = run.machine.empty() ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(run.machine);
    j["simulated"] = run.simulated;
    j["allowed_older"] = run.allowed_older;
    j["eeprom"] = run.eeprom ? nlohmann::ordered_json{{"result", run.eeprom_result}}
                             : nlohmann::ordered_json(nullptr);
    // Made an array at once, so that a run without units gives [] and not null, which
    // history_record would refuse.
    j["units"] = nlohmann::ordered_json::array();
    for (const UnitRecord& unit : run.units) {
        nlohmann::ordered_json u;
        u["unit"] = unit.unit;
        u["file"] = unit.file;
        u["sha256"] = unit.sha256.empty() ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(unit.sha256);
        u["result"] = unit.result;
        u["status"] = unit.status;
        // Leaving the key out keeps "not known" apart from 0, "none yet": history_record turns a
        // missing status_code back into -1.
        if (unit.status_code >= 0)  // -1: a record that did not say
            u["status_code"] = unit.status_code;
        u["cause"] = unit.cause.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit.cause);
        u["bytes"] = unit.bytes;
        u["bytes_confirmed"] = unit.bytes_confirmed;
        u["seconds"] = unit.seconds;
        j["units"].push_back(u);
    }
    j["outcome"] = run.outcome;
    j["exit_status"] = run.exit_status >= 0 ? nlohmann::ordered_json(run.exit_status)
                                            : nlohmann::ordered_json(nullptr);
    j["cause"] = run.cause.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.cause);
    // Starts as an empty object for the same reason as the units: without counters the value is {}
    // and still passes as an object when read back.
    nlohmann::ordered_json stats = nlohmann::ordered_json::object();
    for (const auto& [key, value] : run.statistics)
        stats[key] = value;
    j["statistics"] = stats;
    // A run read back from the shared record knows only these three.
    if (run.release.is_null() &&
        (!run.release_name.empty() || !run.release_version.empty() || !run.release_signed_by.empty())) {
        auto text_or_null = [](const std::string& text) {
            return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
        };
        j["release"] = {{"name", text_or_null(run.release_name)},
                        {"version", text_or_null(run.release_version)},
                        {"signed_by", text_or_null(run.release_signed_by)}};
    }
    return j;
}

namespace {

using ojson = nlohmann::ordered_json;

// The longest text any field may hold: far above what a run writes, low
// enough that a damaged file cannot make a record of megabytes.
constexpr size_t TEXT_LIMIT = 4096;

// Checks that the key holds a text and copies it to `out`. Where null is allowed it becomes "",
// the reverse of what history_object writes; a missing key is refused even then, so optional keys
// are tested with contains() first. After a refusal for length, `out` already holds the long text.
bool text_field(const ojson& object, const char* key, std::string* out, std::string* why,
                bool null_allowed = false)
{
    const auto it = object.find(key);
    if (it != object.end() && null_allowed && it->is_null()) {
        out->clear();
        return true;
    }
    if (it == object.end() || !it->is_string()) {
        *why = std::string("\"") + key + "\" is missing or not a text";
        return false;
    }
    *out = it->get<std::string>();
    if (out->size() > TEXT_LIMIT) {
        *why = std::string("\"") + key + "\" is too long";
        return false;
    }
    return true;
}

// Accepts whole numbers from low to high, both included. A number with a fraction part, even 3.0,
// is refused because the parser stores it as floating point.
bool integer_field(const ojson& object, const char* key, int64_t low, int64_t high, int64_t* out,
                   std::string* why)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        *why = std::string("\"") + key + "\" is missing or not a whole number";
        return false;
    }
    int64_t value = 0;
    // Numbers above INT64_MAX are held down to it before the range test. A plain cast would turn
    // 18446744073709551615 into -1, which is a permitted status_code; held down, it is out of
    // range.
    if (it->is_number_unsigned())
        value = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    else
        value = it->get<int64_t>();
    if (value < low || value > high) {
        *why = std::string("\"") + key + "\" is out of range";
        return false;
    }
    *out = value;
    return true;
}

bool is_hex(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

}  // namespace

std::string run_id_from_bytes(const unsigned char (&bytes)[16])
{
    // Works on a copy, since six bits are overwritten: a byte 6 of 0xAB becomes 0x4B, and a byte 8
    // of 0xFF becomes 0xBF. The other 122 bits stay as given, so the id is only as unique as the
    // caller's bytes.
    unsigned char b[16];
    std::copy(std::begin(bytes), std::end(bytes), b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static const char HEX[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // Dashes go in before bytes 4, 6, 8 and 10, at two digits a byte, which gives 8-4-4-4-12:
        // 32 digits and 4 dashes, the 36 characters valid_run_id asks for.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += HEX[b[i] >> 4];
        id += HEX[b[i] & 15];
    }
    return id;
}

bool valid_run_id(const std::string& id)
{
    if (id.size() != 36)
        return false;
    // Checks the form only: capitals pass, and so does any version or variant digit. The dash
    // positions 8, 13, 18 and 23 are those run_id_from_bytes produces.
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !is_hex(id[i]))
            return false;
    }
    return true;
}

bool parse_utc_time(const std::string& text, UtcTime* out)
{
    // "2025-01-31T14:05:09Z" exactly, a real date and time of day.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    // Takes digits only, so a sign or a space inside a field is refused, which a library
    // conversion could let through. The size test above keeps each index inside the text.
    auto number = [&](size_t at, size_t digits, int* value) {
        *value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            *value = *value * 10 + (text[i] - '0');
        }
        return true;
    };
    UtcTime t;
    if (!number(0, 4, &t.year) || !number(5, 2, &t.month) || !number(8, 2, &t.day) ||
        !number(11, 2, &t.hour) || !number(14, 2, &t.minute) || !number(17, 2, &t.second))
        return false;
    // February stands at 29 here, and the test below lowers it to 28 outside leap years:
    // 2024-02-29 passes, 2023-02-29 does not, and 2000 is a leap year while 2100 is not.
    static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // The month is tested before it is used as an index into DAYS, so the order of these
    // conditions matters. A second of 60 is refused, leap seconds included.
    if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > (t.month == 2 && !leap ? 28 : DAYS[t.month - 1]) || t.hour > 23 || t.minute > 59 ||
        t.second > 59)
        return false;
    // A caller that only wants the check passes null. On failure `out` is left untouched.
    if (out)
        *out = t;
    return true;
}

// Fills `run` while checking, so after a false result it holds the fields read so far and must not
// be used. `why` names the first problem only, and must not be null. Unknown keys are ignored.
bool history_record(const nlohmann::ordered_json& object, RunRecord* run, std::string* why)
{
    *run = RunRecord{};
    if (!object.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    if (!text_field(object, "run_id", &run->run_id, why))
        return false;
    if (!valid_run_id(run->run_id)) {
        *why = "\"run_id\" is not a UUID";
        return false;
    }
    if (!text_field(object, "time", &run->time, why))
        return false;
    if (!parse_utc_time(run->time, nullptr)) {
        *why = "\"time\" is not a UTC time such as 2025-01-31T14:05:09Z";
        return false;
    }
    if (!text_field(object, "version", &run->version, why) ||
        !text_field(object, "program", &run->program, why) ||
        !text_field(object, "host", &run->host, why) || !text_field(object, "port", &run->port, why) ||
        !text_field(object, "device", &run->device, why) ||
        !text_field(object, "machine", &run->machine, why, true) ||
        !text_field(object, "outcome", &run->outcome, why))
        return false;

    const auto eeprom = object.find("eeprom");
    if (eeprom == object.end() || !(eeprom->is_null() || eeprom->is_object())) {
        *why = "\"eeprom\" is missing or neither null nor an object";
        return false;
    }
    // A null leaves eeprom false and its result "", while an object means the erase was asked for
    // and must then carry a result.
    if (eeprom->is_object()) {
        run->eeprom = true;
        if (!text_field(*eeprom, "result", &run->eeprom_result, why))
            return false;
    }

    const auto units = object.find("units");
    if (units == object.end() || !units->is_array() || units->size() > 16) {
        *why = "\"units\" is missing, not a list, or longer than 16";
        return false;
    }
    std::set<std::string> names;
    for (const ojson& u : *units) {
        UnitRecord unit;
        if (!u.is_object()) {
            *why = "a unit is not an object";
            return false;
        }
        int64_t number = 0;
        if (!text_field(u, "unit", &unit.unit, why) || !text_field(u, "file", &unit.file, why) ||
            !text_field(u, "sha256", &unit.sha256, why, true) ||
            !text_field(u, "result", &unit.result, why) || !text_field(u, "status", &unit.status, why))
            return false;
        // insert() reports false for a name already in the set, so one run cannot hold two entries
        // for the same unit.
        if (unit.unit.empty() || !names.insert(unit.unit).second) {
            *why = "a unit name is empty or given twice";
            return false;
        }
        if (!unit.sha256.empty() &&
            (unit.sha256.size() != 64 || !std::all_of(unit.sha256.begin(), unit.sha256.end(), is_hex))) {
            *why = "\"sha256\" is not 64 hexadecimal digits";
            return false;
        }
        if (!integer_field(u, "bytes", 0, INT32_MAX, &number, why))
            return false;
        unit.bytes = static_cast<int32_t>(number);
        // A missing code must become -1 explicitly, because the default of a new UnitRecord is 0,
        // which means something else.
        if (u.contains("status_code")) {
            if (!integer_field(u, "status_code", -1, 255, &number, why))
                return false;
            unit.status_code = static_cast<int>(number);
        } else {
            unit.status_code = -1;
        }
        if (u.contains("bytes_confirmed")) {
            if (!integer_field(u, "bytes_confirmed", 0, INT32_MAX, &number, why))
                return false;
            unit.bytes_confirmed = static_cast<int32_t>(number);
        }
        if (u.contains("cause") && !text_field(u, "cause", &unit.cause, why, true))
            return false;
        // Whole numbers are accepted as well as fractions. The finite test comes first because NaN
        // would pass both comparisons after it.
        const auto seconds = u.find("seconds");
        if (seconds == u.end() || !seconds->is_number() || !std::isfinite(seconds->get<double>()) ||
            seconds->get<double>() < 0 || seconds->get<double>() > 1e9) {
            *why = "\"seconds\" is missing or not a number of seconds";
            return false;
        }
        unit.seconds = seconds->get<double>();
        run->units.push_back(std::move(unit));
    }

    if (object.contains("cause") && !text_field(object, "cause", &run->cause, why, true))
        return false;
    if (const auto simulated = object.find("simulated"); simulated != object.end()) {
        if (!simulated->is_boolean()) {
            *why = "\"simulated\" is not true or false";
            return false;
        }
        run->simulated = simulated->get<bool>();
    }
    if (const auto allowed = object.find("allowed_older"); allowed != object.end()) {
        if (!allowed->is_boolean()) {
            *why = "\"allowed_older\" is not true or false";
            return false;
        }
        run->allowed_older = allowed->get<bool>();
    }

    // A missing or null exit status leaves the default of -1, which history_object writes as null
    // again.
    const auto exit_status = object.find("exit_status");
    if (exit_status != object.end() && !exit_status->is_null()) {
        int64_t number = 0;
        if (!integer_field(object, "exit_status", 0, 255, &number, why))
            return false;
        run->exit_status = static_cast<int>(number);
    }

    const auto stats = object.find("statistics");
    if (stats == object.end() || !stats->is_object() || stats->size() > 32) {
        *why = "\"statistics\" is missing or not an object of counters";
        return false;
    }
    // The counters keep their order and need not be known by name; each value has to fit an
    // int32_t, so the cast loses nothing.
    for (auto it = stats->begin(); it != stats->end(); ++it) {
        int64_t number = 0;
        if (!integer_field(*stats, it.key().c_str(), INT32_MIN, INT32_MAX, &number, why))
            return false;
        run->statistics.emplace_back(it.key(), static_cast<int32_t>(number));
    }

    const auto release = object.find("release");
    if (release != object.end() && !release->is_null()) {
        if (!release->is_object()) {
            *why = "\"release\" is neither null nor an object";
            return false;
        }
        // Without a verdict `release` stays null and only the three texts below are filled, from
        // which history_object builds the short form again.
        if (release->contains("verdict"))  // the whole verdict, as a run writes it
            run->release = *release;
        for (auto [key, out] : {std::pair<const char*, std::string*>{"name", &run->release_name},
                                {"version", &run->release_version},
                                {"signed_by", &run->release_signed_by}})
            if (release->contains(key) && !text_field(*release, key, out, why, true))
                return false;
    }
    return true;
}

void run_set_release(RunRecord* run, const nlohmann::ordered_json& release)
{
    run->release = release;
    for (auto [key, out] : {std::pair<const char*, std::string*>{"name", &run->release_name},
                            {"version", &run->release_version},
                            {"signed_by", &run->release_signed_by}}) {
        // More lenient than history_record: a missing key or a value that is not a text gives ""
        // instead of a refusal. Each field is assigned every time, so a null release also clears
        // what an earlier one left.
        const auto it = release.is_object() ? release.find(key) : release.end();
        *out = it != release.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
}

bool history_append(const std::string& path, const RunRecord& run, std::string* error)
{
    // An indent of -1 gives compact output, and line ends inside texts are escaped, so the record
    // stays on one line. Bytes that are not valid UTF-8, possible in a file path, are replaced
    // instead of making dump() throw.
    return history_append_line(
        path, history_object(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        error);
}

bool history_read(const std::string& path, std::vector<HistoryEntry>* entries,
                  std::vector<int>* damaged, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Empty lines are counted before they are skipped, so the numbers match those in an
        // editor. Both lists are added to, not cleared first.
        ++number;
        if (line.empty())
            continue;
        // With exceptions turned off, a line that does not parse gives a discarded value, so one
        // damaged line does not stop the rest from being read.
        nlohmann::ordered_json run = nlohmann::ordered_json::parse(line, nullptr, false);
        if (run.is_discarded() || !run.is_object())
            damaged->push_back(number);
        else
            entries->push_back({number, std::move(run)});
    }
    return true;
}

}  // namespace record
