#include "record/odbc_record.h"

#include "record/columns.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>

#include "record/shared_config.h"

namespace record {

const char* const RECORD_STATISTICS[10] = {
    "poll_frames",        "data_frames",         "ack_frames",           "nak_frames",
    "retransmissions",    "line_status_errors",  "char_timeout_errors",  "frame_timeout_errors",
    "frame_length_errors", "frame_checksum_errors",
};

namespace {

using wtext = std::basic_string<SQLWCHAR>;


// UTF-8 to UTF-16 (the W functions of ODBC on both systems); a broken
// sequence becomes U+FFFD.
wtext to_w(const std::string& text, size_t limit = std::string::npos)
{
    wtext out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < limit; ++characters) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = lead == 0 ? 0 : lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            length = 1;
        } else {
            code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
            for (size_t k = 1; k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    code = 0xFFFD;
                    length = k;
                    break;
                }
                code = code << 6 | (next & 0x3Fu);
            }
            // No database takes a NUL inside a text.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
        }
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (code >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(code));
        }
    }
    return out;
}

std::string from_w(const SQLWCHAR* text, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// What the driver manager and the driver said about the last call on
// `handle`: "SQLSTATE message" of its first records, on one line.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* first_state = nullptr)
{
    std::string text;
    for (SQLSMALLINT record = 1; record <= 3; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        const std::string code = from_w(state, 5);
        if (record == 1 && first_state)
            *first_state = code;
        std::string line = from_w(message, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                            std::size(message) - 1));
        for (char& ch : line)
            if (ch == '\n' || ch == '\r' || ch == '\t')
                ch = ' ';
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += (text.empty() ? "" : "; ") + code + " " + line;
    }
    return text.empty() ? "no reason given by the driver" : text;
}

std::string format_time(const SQL_TIMESTAMP_STRUCT& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

// The parameters of one execution; their buffers stay in place until the
// next one.
class Params {
public:
    void text(const std::string& value, size_t width, bool null = false)
    {
        texts_.push_back(to_w(value, width));
        const wtext& t = texts_.back();
        add({SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(t.size(), 1), 0, const_cast<SQLWCHAR*>(t.c_str()),
             static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR)),
             null ? SQL_NULL_DATA : static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR))});
    }
    void optional_text(const std::string& value, size_t width) { text(value, width, value.empty()); }
    void integer(int64_t value, bool null = false)
    {
        integers_.push_back(static_cast<SQLINTEGER>(value));
        add({SQL_C_SLONG, SQL_INTEGER, 0, 0, &integers_.back(), 0, null ? SQL_NULL_DATA : 0});
    }
    void real(double value)
    {
        reals_.push_back(value);
        add({SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals_.back(), 0, 0});
    }
    void time(const UtcTime& t)
    {
        SQL_TIMESTAMP_STRUCT ts = {};
        ts.year = static_cast<SQLSMALLINT>(t.year);
        ts.month = static_cast<SQLUSMALLINT>(t.month);
        ts.day = static_cast<SQLUSMALLINT>(t.day);
        ts.hour = static_cast<SQLUSMALLINT>(t.hour);
        ts.minute = static_cast<SQLUSMALLINT>(t.minute);
        ts.second = static_cast<SQLUSMALLINT>(t.second);
        times_.push_back(ts);
        add({SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &times_.back(), sizeof ts, 0});
    }
    bool bind(SQLHSTMT statement, std::string* error)
    {
        for (size_t i = 0; i < params_.size(); ++i) {
            Param& p = params_[i];
            const SQLRETURN rc = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                                  p.c_type, p.sql_type, p.size, p.digits, p.data,
                                                  p.buffer, &p.indicator);
            if (!SQL_SUCCEEDED(rc)) {
                *error = diagnostics(SQL_HANDLE_STMT, statement);
                return false;
            }
        }
        return true;
    }

private:
    struct Param {
        SQLSMALLINT c_type, sql_type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLPOINTER data;
        SQLLEN buffer;
        SQLLEN indicator;
    };
    void add(Param p) { params_.push_back(p); }

    std::deque<wtext> texts_;
    std::deque<SQLINTEGER> integers_;
    std::deque<double> reals_;
    std::deque<SQL_TIMESTAMP_STRUCT> times_;
    std::deque<Param> params_;
};

// Column readers of a fetched row.
bool get_text(SQLHSTMT statement, SQLUSMALLINT column, std::string* out)
{
    out->clear();
    wtext all;
    SQLWCHAR block[512];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, block, sizeof block, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (indicator == SQL_NULL_DATA)
            return true;
        const size_t room = std::size(block) - 1;
        const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > room
                               ? room
                               : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
        all.append(block, got);
        if (rc == SQL_SUCCESS)
            break;
    }
    *out = from_w(all.data(), all.size());
    return true;
}

bool get_integer(SQLHSTMT statement, SQLUSMALLINT column, int64_t* out, bool* null)
{
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_SBIGINT, &value, sizeof value, &indicator)))
        return false;
    *null = indicator == SQL_NULL_DATA;
    *out = *null ? 0 : value;
    return true;
}

bool get_real(SQLHSTMT statement, SQLUSMALLINT column, double* out)
{
    SQLDOUBLE value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_DOUBLE, &value, sizeof value, &indicator)))
        return false;
    *out = indicator == SQL_NULL_DATA ? 0 : value;
    return true;
}

bool get_time(SQLHSTMT statement, SQLUSMALLINT column, std::string* out)
{
    SQL_TIMESTAMP_STRUCT value = {};
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator)))
        return false;
    *out = indicator == SQL_NULL_DATA ? "" : format_time(value);
    return true;
}

const char* const RUN_COLUMNS =
    "run_id, started_utc, host, program, program_version, port, device, machine, release_name, "
    "release_version, release_signed_by, eeprom_erase, outcome, exit_status";
const char* const UNIT_COLUMNS =
    "run_id, unit, unit_order, file_path, sha256, byte_count, seconds, unit_result, status_text, status_code";

std::string statistics_columns()
{
    std::string text;
    for (const char* name : RECORD_STATISTICS)
        text += std::string(", ") + name;
    return text;
}

std::string markers(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i ? ", ?" : "?";
    return text;
}

}  // namespace

struct OdbcRecord::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    int timeout = SHARED_TIMEOUT_DEFAULT;
    std::vector<std::string> secrets;
    ProgressFn progress = nullptr;
    void* user = nullptr;
    SQLHSTMT count_run = SQL_NULL_HSTMT;
    SQLHSTMT insert_run = SQL_NULL_HSTMT;
    SQLHSTMT insert_unit = SQL_NULL_HSTMT;

    ~Handles()
    {
        for (SQLHSTMT s : {count_run, insert_run, insert_unit})
            if (s != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    void advanced()
    {
        if (progress)
            progress(user);
    }

    std::string clean(const std::string& text) const { return without_secrets(text, secrets); }

    // A statement with the time-out set; null with `error` when refused.
    SQLHSTMT statement(std::string* error)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) {
            *error = clean(diagnostics(SQL_HANDLE_DBC, dbc));
            return SQL_NULL_HSTMT;
        }
        SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        return s;
    }

    bool prepare(SQLHSTMT* s, const std::string& sql, std::string* error)
    {
        if (*s != SQL_NULL_HSTMT)
            return true;
        *s = statement(error);
        if (*s == SQL_NULL_HSTMT)
            return false;
        wtext text = to_w(sql);
        if (!SQL_SUCCEEDED(SQLPrepareW(*s, text.data(), static_cast<SQLINTEGER>(text.size())))) {
            *error = clean(diagnostics(SQL_HANDLE_STMT, *s));
            SQLFreeHandle(SQL_HANDLE_STMT, *s);
            *s = SQL_NULL_HSTMT;
            return false;
        }
        return true;
    }

    bool execute(SQLHSTMT s, Params& params, const char* what, std::string* error, std::string* state = nullptr)
    {
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        std::string why;
        if (!params.bind(s, &why)) {
            *error = std::string(what) + ": " + clean(why);
            return false;
        }
        const SQLRETURN rc = SQLExecute(s);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            *error = std::string(what) + ": " + clean(diagnostics(SQL_HANDLE_STMT, s, state));
            return false;
        }
        advanced();
        return true;
    }

    bool direct(const std::string& sql, std::string* error, std::string* state = nullptr)
    {
        SQLHSTMT s = statement(error);
        if (s == SQL_NULL_HSTMT)
            return false;
        wtext text = to_w(sql);
        const SQLRETURN rc = SQLExecDirectW(s, text.data(), static_cast<SQLINTEGER>(text.size()));
        const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (!ok)
            *error = clean(diagnostics(SQL_HANDLE_STMT, s, state));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        advanced();
        return ok;
    }

    bool autocommit(bool on, std::string* error)
    {
        const SQLRETURN rc = SQLSetConnectAttr(
            dbc, SQL_ATTR_AUTOCOMMIT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
        if (!SQL_SUCCEEDED(rc)) {
            *error = clean(diagnostics(SQL_HANDLE_DBC, dbc));
            return false;
        }
        return true;
    }

    bool table_exists(const char* name, bool* exists, std::string* error)
    {
        SQLHSTMT s = statement(error);
        if (s == SQL_NULL_HSTMT)
            return false;
        wtext table = to_w(name), type = to_w("TABLE");
        SQLRETURN rc = SQLTablesW(s, nullptr, 0, nullptr, 0, table.data(), static_cast<SQLSMALLINT>(table.size()),
                                  type.data(), static_cast<SQLSMALLINT>(type.size()));
        if (SQL_SUCCEEDED(rc)) {
            rc = SQLFetch(s);
            *exists = SQL_SUCCEEDED(rc);
        }
        const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (!ok)
            *error = clean(diagnostics(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        advanced();
        return ok;
    }

    // The database's own name for a date and time column without a time
    // zone (the times are UTC by name: started_utc): "timestamp" where the
    // driver offers it (PostgreSQL lists "timestamptz" as well), "datetime2"
    // or "datetime" (SQL Server, MySQL).
    std::string timestamp_type()
    {
        std::vector<std::string> names;
        std::string error;
        SQLHSTMT s = statement(&error);
        if (s == SQL_NULL_HSTMT)
            return "TIMESTAMP";
        if (SQL_SUCCEEDED(SQLGetTypeInfoW(s, SQL_TYPE_TIMESTAMP))) {
            while (SQL_SUCCEEDED(SQLFetch(s))) {
                std::string got;
                if (get_text(s, 1, &got) && !got.empty() &&
                    std::all_of(got.begin(), got.end(), [](char ch) {
                        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == ' ';
                    }))
                    names.push_back(got);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        auto lower = [](std::string text) {
            for (char& ch : text)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return text;
        };
        for (const char* wanted : {"timestamp", "datetime2", "datetime"})
            for (const std::string& name : names)
                if (lower(name) == wanted)
                    return name;
        for (const std::string& name : names) {
            const std::string low = lower(name);
            if (low.find("tz") == std::string::npos && low.find("zone") == std::string::npos &&
                low.find("offset") == std::string::npos)
                return name;
        }
        return "TIMESTAMP";
    }
};

OdbcRecord::OdbcRecord() : h_(std::make_unique<Handles>()) {}

OdbcRecord::~OdbcRecord() = default;

void OdbcRecord::set_progress(ProgressFn fn, void* user)
{
    h_->progress = fn;
    h_->user = user;
}

bool OdbcRecord::connect(const std::string& connection, const std::vector<std::string>& secrets, int timeout,
                         std::string* error)
{
    h_->secrets = secrets;
    h_->timeout = timeout;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) {
        h_->env = SQL_NULL_HENV;
        *error = "the ODBC driver manager cannot be used";
        return false;
    }
    SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
        h_->dbc = SQL_NULL_HDBC;
        *error = diagnostics(SQL_HANDLE_ENV, h_->env);
        return false;
    }
    const auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout));
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    wtext text = to_w(connection);
    SQLWCHAR completed[1024];
    SQLSMALLINT completed_length = 0;
    const SQLRETURN rc = SQLDriverConnectW(h_->dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                                           completed, static_cast<SQLSMALLINT>(std::size(completed)),
                                           &completed_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        *error = h_->clean(diagnostics(SQL_HANDLE_DBC, h_->dbc));
        return false;
    }
    h_->connected = true;
    h_->advanced();
    return true;
}

bool OdbcRecord::ensure_tables(std::string* error)
{
    struct Table {
        const char* name;
        std::string columns;
    };
    const std::string time_type = h_->timestamp_type();
    std::string run_columns =
        "run_id CHAR(36) NOT NULL, started_utc " + time_type +
        " NOT NULL, host VARCHAR(255) NOT NULL, program VARCHAR(32) NOT NULL, "
        "program_version VARCHAR(32) NOT NULL, port VARCHAR(255) NOT NULL, device VARCHAR(1024) NOT NULL, "
        "machine VARCHAR(64), release_name VARCHAR(255), release_version VARCHAR(64), "
        "release_signed_by VARCHAR(255), eeprom_erase VARCHAR(16), outcome VARCHAR(16) NOT NULL, "
        "exit_status INTEGER";
    for (const char* name : RECORD_STATISTICS)
        run_columns += std::string(", ") + name + " INTEGER NOT NULL";
    run_columns += ", PRIMARY KEY (run_id)";
    const Table tables[] = {
        {"tervak_run", run_columns},
        {"tervak_unit",
         "run_id CHAR(36) NOT NULL, unit VARCHAR(8) NOT NULL, unit_order INTEGER NOT NULL, "
         "file_path VARCHAR(1024) NOT NULL, sha256 CHAR(64), byte_count INTEGER NOT NULL, "
         "seconds DOUBLE PRECISION NOT NULL, unit_result VARCHAR(16) NOT NULL, "
         "status_text VARCHAR(64) NOT NULL, status_code INTEGER, PRIMARY KEY (run_id, unit), "
         "FOREIGN KEY (run_id) REFERENCES tervak_run (run_id)"},
    };
    for (const Table& table : tables) {
        bool exists = false;
        if (!h_->table_exists(table.name, &exists, error)) {
            *error = std::string("cannot look for the table ") + table.name + ": " + *error;
            return false;
        }
        if (exists)
            continue;
        std::string why;
        if (!h_->direct(std::string("CREATE TABLE ") + table.name + " (" + table.columns + ")", &why)) {
            // Another PC may have made it at the same moment.
            if (!h_->table_exists(table.name, &exists, error) || !exists) {
                *error = std::string("cannot make the table ") + table.name + ": " + why;
                return false;
            }
            continue;
        }
        if (std::string(table.name) == "tervak_run") {
            // For "which firmware is in machine X": by machine, then time. A
            // database that refuses it only answers more slowly.
            h_->direct("CREATE INDEX tervak_run_machine ON tervak_run (machine, started_utc)", &why);
        }
    }
    return true;
}

bool OdbcRecord::send(const std::vector<const RunRecord*>& runs, int* stored, std::string* state_out,
                      std::string* error)
{
    *stored = 0;
    state_out->clear();
    Handles& h = *h_;
    if (!h.prepare(&h.count_run, "SELECT COUNT(*) FROM tervak_run WHERE run_id = ?", error) ||
        !h.prepare(&h.insert_run,
                   std::string("INSERT INTO tervak_run (") + RUN_COLUMNS + statistics_columns() +
                       ") VALUES (" + markers(14 + 10) + ")",
                   error) ||
        !h.prepare(&h.insert_unit,
                   std::string("INSERT INTO tervak_unit (") + UNIT_COLUMNS + ") VALUES (" + markers(10) + ")",
                   error))
        return false;
    if (!h.autocommit(false, error))
        return false;

    std::string state;
    int new_runs = 0;
    bool ok = true;
    for (const RunRecord* run : runs) {
        Params key;
        key.text(run->run_id, 36);
        if (!(ok = h.execute(h.count_run, key, "looking for the run", error, &state)))
            break;
        int64_t count = 0;
        bool null = false;
        const bool fetched = SQL_SUCCEEDED(SQLFetch(h.count_run)) && get_integer(h.count_run, 1, &count, &null);
        SQLFreeStmt(h.count_run, SQL_CLOSE);
        if (!fetched) {
            *error = "looking for the run: " + h.clean(diagnostics(SQL_HANDLE_STMT, h.count_run, &state));
            ok = false;
            break;
        }
        if (count > 0)
            continue;

        UtcTime started;
        parse_utc_time(run->time, &started);
        Params row;
        row.text(run->run_id, 36);
        row.time(started);
        row.text(run->host, W_HOST);
        row.text(run->program, W_PROGRAM);
        row.text(run->version, W_VERSION);
        row.text(run->port, W_PORT);
        row.text(run->device, W_DEVICE);
        row.optional_text(run->machine, W_MACHINE);
        row.optional_text(run->release_name, W_RELEASE_NAME);
        row.optional_text(run->release_version, W_RELEASE_VERSION);
        row.optional_text(run->release_signed_by, W_SIGNED_BY);
        row.text(run->eeprom_result, W_RESULT, !run->eeprom);
        row.text(run->outcome, W_RESULT);
        row.integer(run->exit_status, run->exit_status < 0);
        for (const char* name : RECORD_STATISTICS) {
            int32_t value = 0;
            for (const auto& [key_name, counted] : run->statistics)
                if (key_name == name)
                    value = counted;
            row.integer(value);
        }
        if (!(ok = h.execute(h.insert_run, row, "storing the run", error, &state)))
            break;
        int order = 0;
        for (const UnitRecord& unit : run->units) {
            Params u;
            u.text(run->run_id, 36);
            u.text(unit.unit, W_UNIT);
            u.integer(order++);
            u.text(unit.file, W_FILE);
            u.optional_text(unit.sha256, 64);
            u.integer(unit.bytes);
            u.real(unit.seconds);
            u.text(unit.result, W_RESULT);
            u.text(unit.status, W_STATUS);
            u.integer(unit.status_code, unit.status_code < 0);
            if (!(ok = h.execute(h.insert_unit, u, "storing a unit", error, &state)))
                break;
        }
        if (!ok)
            break;
        ++new_runs;
    }
    if (ok && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT))) {
        *error = "committing: " + h.clean(diagnostics(SQL_HANDLE_DBC, h.dbc, &state));
        ok = false;
    }
    if (!ok) {
        SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
        *state_out = state;
    }
    std::string ignored;
    h.autocommit(true, &ignored);
    if (ok) {
        *stored = new_runs;
        h.advanced();
    }
    return ok;
}

bool OdbcRecord::find(const RecordQuery& query, std::vector<RunRecord>* runs, std::string* error)
{
    runs->clear();
    Handles& h = *h_;
    // A record no run has reached yet has no tables: it holds no runs.
    bool exists = false;
    if (!h.table_exists("tervak_run", &exists, error))
        return false;
    if (!exists)
        return true;
    std::string sql = std::string("SELECT ") + RUN_COLUMNS + statistics_columns() + " FROM tervak_run";
    std::vector<std::string> where;
    Params params;
    if (!query.machine.empty()) {
        where.push_back("machine = ?");
        params.text(query.machine, W_MACHINE);
    }
    UtcTime since;
    if (!query.since.empty() && parse_utc_time(query.since, &since)) {
        where.push_back("started_utc >= ?");
        params.time(since);
    }
    for (size_t i = 0; i < where.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + where[i];
    sql += " ORDER BY started_utc DESC, run_id DESC";

    SQLHSTMT s = h.statement(error);
    if (s == SQL_NULL_HSTMT)
        return false;
    SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(query.count)), 0);
    wtext text = to_w(sql);
    bool ok = SQL_SUCCEEDED(SQLPrepareW(s, text.data(), static_cast<SQLINTEGER>(text.size()))) &&
              h.execute(s, params, "reading the runs", error);
    if (!ok && error->empty())
        *error = h.clean(diagnostics(SQL_HANDLE_STMT, s));
    while (ok && static_cast<int>(runs->size()) < query.count) {
        const SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            *error = "reading the runs: " + h.clean(diagnostics(SQL_HANDLE_STMT, s));
            ok = false;
            break;
        }
        RunRecord run;
        int64_t number = 0;
        bool null = false;
        std::string eeprom;
        SQLUSMALLINT c = 1;
        ok = get_text(s, c++, &run.run_id) && get_time(s, c++, &run.time) && get_text(s, c++, &run.host) &&
             get_text(s, c++, &run.program) && get_text(s, c++, &run.version) && get_text(s, c++, &run.port) &&
             get_text(s, c++, &run.device) && get_text(s, c++, &run.machine) &&
             get_text(s, c++, &run.release_name) && get_text(s, c++, &run.release_version) &&
             get_text(s, c++, &run.release_signed_by) && get_text(s, c++, &eeprom) &&
             get_text(s, c++, &run.outcome) && get_integer(s, c++, &number, &null);
        run.exit_status = null ? -1 : static_cast<int>(number);
        run.eeprom = !eeprom.empty();
        run.eeprom_result = eeprom;
        for (const char* name : RECORD_STATISTICS) {
            ok = ok && get_integer(s, c++, &number, &null);
            run.statistics.emplace_back(name, static_cast<int32_t>(number));
        }
        if (!ok) {
            *error = "reading a run: " + h.clean(diagnostics(SQL_HANDLE_STMT, s));
            break;
        }
        runs->push_back(std::move(run));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    h.advanced();
    if (!ok)
        return false;

    SQLHSTMT units = SQL_NULL_HSTMT;
    if (!h.prepare(&units,
                   std::string("SELECT ") + UNIT_COLUMNS + " FROM tervak_unit WHERE run_id = ? ORDER BY unit_order",
                   error))
        return false;
    for (RunRecord& run : *runs) {
        Params key;
        key.text(run.run_id, 36);
        if (!(ok = h.execute(units, key, "reading the units", error)))
            break;
        for (SQLRETURN rc = SQLFetch(units); ok && SQL_SUCCEEDED(rc); rc = SQLFetch(units)) {
            UnitRecord unit;
            std::string ignored_id;
            int64_t number = 0, bytes = 0, code = 0;
            bool null = false, code_null = false;
            ok = get_text(units, 1, &ignored_id) && get_text(units, 2, &unit.unit) &&
                 get_integer(units, 3, &number, &null) && get_text(units, 4, &unit.file) &&
                 get_text(units, 5, &unit.sha256) && get_integer(units, 6, &bytes, &null) &&
                 get_real(units, 7, &unit.seconds) && get_text(units, 8, &unit.result) &&
                 get_text(units, 9, &unit.status) && get_integer(units, 10, &code, &code_null);
            unit.bytes = static_cast<int32_t>(bytes);
            unit.status_code = code_null ? -1 : static_cast<int>(code);
            if (ok)
                run.units.push_back(std::move(unit));
            else
                *error = "reading a unit: " + h.clean(diagnostics(SQL_HANDLE_STMT, units));
        }
        SQLFreeStmt(units, SQL_CLOSE);
        h.advanced();
    }
    SQLFreeHandle(SQL_HANDLE_STMT, units);
    std::reverse(runs->begin(), runs->end());
    return ok;
}

}  // namespace record
