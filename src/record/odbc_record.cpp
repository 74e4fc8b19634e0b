/*
 * Stores runs and their units in an SQL database through ODBC and reads them back. connect() comes
 * first; ensure_tables() then makes or checks the tables, send() writes a batch in one
 * transaction, and find() reads the latest runs with their units. They share one Handles, which
 * owns the connection, runs the statements and strips secrets from driver messages. Values travel
 * by position: the column list from the record's schema, the order in which Params is filled and
 * the order in which find() reads must agree.
 */
#include "record/odbc_record.h"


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
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "record/record_schema.h"
#include "record/shared_config.h"

namespace record {

// run_values() binds the counters in this order and find() reads them back in it, so it has to
// match the order of the counter columns in the schema. The names are also the keys looked up in a
// run's statistics.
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
    // The limit counts characters, not UTF-16 units: a character beyond U+FFFF counts once but
    // adds two units to the result.
    wtext out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < limit; ++characters) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A NUL or a stray continuation byte gives 0
        // and is replaced as a single broken byte.
        size_t length = lead == 0 ? 0 : lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            length = 1;
        } else {
            // The length bits are masked off and each further byte adds six bits: 0xC3 0xA9 starts
            // as 3, then 3 << 6 | 0x29 is 0xE9.
            code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
            for (size_t k = 1; k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    code = 0xFFFD;
                    // Reading resumes at the byte that broke the sequence, so a good character
                    // after it is not swallowed: 0xE2 followed by "A" gives U+FFFD and then "A".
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
            // Beyond U+FFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, whose
            // upper ten bits 0x3D give 0xD83D and whose lower ten 0x200 give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (code >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(code));
        }
    }
    return out;
}

// The reverse of to_w(). It reads exactly `n` units and needs no terminator; half a surrogate pair
// becomes U+FFFD, so the result stays valid UTF-8.
std::string from_w(const SQLWCHAR* text, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The second half is
            // used up here, hence the extra step of `i`.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // The code is cut into six-bit groups from the right: 0xE9 becomes 0xC0 | 3 and 0x80 |
            // 0x29, the bytes 0xC3 0xA9.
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
    // ODBC numbers these records from 1; the first one that cannot be read ends the list.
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
        // The first record's state is the one handed out. Without a record the caller's string is
        // left as it was.
        if (record == 1 && first_state)
            *first_state = code;
        // For a message that did not fit, the driver reports the full length, not what it copied,
        // so the length is held to the 1,023 units the buffer can carry.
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

// The column has no time zone and holds UTC, so the "Z" is added here. Fractions of a second are
// dropped, and the fixed widths let the texts sort by time.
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
    // Cuts the value to `width` characters so that it fits its column; a width of 0 would leave
    // nothing of it. A null still adds a parameter, because leaving it out would shift the later
    // values to the wrong markers.
    void text(const std::string& value, size_t width, bool null = false)
    {
        texts_.push_back(to_w(value, width));
        const wtext& t = texts_.back();
        add({SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(t.size(), 1), 0, const_cast<SQLWCHAR*>(t.c_str()),
             static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR)),
             null ? SQL_NULL_DATA : static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR))});
    }
    // An empty value is stored as NULL, and get_text() reads NULL back as empty.
    void optional_text(const std::string& value, size_t width) { text(value, width, value.empty()); }
    void integer(int64_t value, bool null = false)
    {
        // The value is sent as 32 bits, whatever the width of the argument.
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
        // 19 is the length of "yyyy-mm-dd hh:mm:ss", with no digits for fractions.
        add({SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &times_.back(), sizeof ts, 0});
    }
    // Numbers the parameters from 1 in the order they were added. The driver keeps the addresses
    // and reads the values at execution, so this object has to live until then and must not be
    // copied in between.
    bool bind(SQLHSTMT statement, std::string* error)
    {
        for (size_t i = 0; i < params_.size(); ++i) {
            // A reference, because the address of its indicator is handed to the driver; that of a
            // local copy would be gone before the statement runs.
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

    // Deques, because adding at the end leaves earlier elements where they are. In a vector the
    // growth would move them and the pointers held in `params_` would dangle.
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
    // SQLGetData hands out a long value in pieces, each call going on where the last one stopped,
    // until it returns plain success or says that no data is left.
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, block, sizeof block, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (indicator == SQL_NULL_DATA)
            return true;
        // One unit of each block is the terminator, leaving 511. The indicator tells the bytes
        // left before this call: a text of 1,200 units reports 2,400, 1,378 and 356 bytes, so 511,
        // 511 and 178 units are taken.
        const size_t room = std::size(block) - 1;
        const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > room
                               ? room
                               : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
        all.append(block, got);
        // A piece that was cut comes with SQL_SUCCESS_WITH_INFO instead, and the loop goes on.
        if (rc == SQL_SUCCESS)
            break;
    }
    *out = from_w(all.data(), all.size());
    return true;
}

// A NULL gives 0 with `null` set, so that callers can tell a recorded 0 from no value.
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

// The widths of the record's text columns, by name (record_schema.h).
size_t width(const char* table, const char* column)
{
    for (const TableSpec& t : record_tables())
        if (std::string(t.name) == table)
            if (const ColumnSpec* c = find_column(t, column))
                return c->width;
    // Params::text() with this 0 would store an empty text, so a column name misspelt by a caller
    // loses its value without an error.
    return 0;
}

// The columns Tervak writes of `table`, in the order of its INSERT.
std::vector<std::string> written_columns(const char* table)
{
    // INSERT and SELECT both take their column list from here, while run_values(), unit_values()
    // and find() name no columns in their order. A column added or moved in the schema has to be
    // followed in all of them.
    std::vector<std::string> names;
    for (const TableSpec& t : record_tables())
        if (std::string(t.name) == table)
            for (const ColumnSpec& c : t.columns)
                if (c.written)
                    names.push_back(c.name);
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// "(?, ?), (?, ?)": `rows` rows of `columns` markers.
std::string value_rows(size_t rows, size_t columns)
{
    // One row also serves as the list of an IN: value_rows(1, 3) is "(?, ?, ?)".
    std::string row = "(";
    for (size_t i = 0; i < columns; ++i)
        row += i ? ", ?" : "?";
    row += ")";
    std::string text;
    for (size_t i = 0; i < rows; ++i)
        text += (i ? ", " : "") + row;
    return text;
}

// Parameters per statement: SQL Server takes at most 2100; psqlODBC 13
// loses its way on a long description of them from the server ("lost
// synchronization with server" at 8,000; 6,500 pass). Fewer statements are
// fewer round trips.
size_t max_params(Dbms dbms)
{
    // The lower number, kept below SQL Server's limit, is used for every database but PostgreSQL.
    return dbms == Dbms::postgresql ? 6500 : 2000;
}

// Adds one row of tervak_run, 26 parameters, in the order of written_columns(). Adding or moving
// one here shifts all values after it into other columns.
void run_values(Params& p, const RunRecord& run)
{
    UtcTime started;
    parse_utc_time(run.time, &started);
    auto w = [](const char* column) { return width("tervak_run", column); };
    p.text(run.run_id, 36);
    p.time(started);
    p.text(run.host, w("host"));
    p.text(run.program, w("program"));
    p.text(run.version, w("program_version"));
    p.text(run.port, w("port"));
    p.text(run.device, w("device"));
    p.optional_text(run.machine, w("machine"));
    p.optional_text(run.release_name, w("release_name"));
    p.optional_text(run.release_version, w("release_version"));
    p.optional_text(run.release_signed_by, w("release_signed_by"));
    // NULL stands for a run that did not erase the EEPROM; find() sets `eeprom` from whether this
    // text is empty.
    p.text(run.eeprom_result, w("eeprom_erase"), !run.eeprom);
    p.text(run.outcome, w("outcome"));
    // A negative status means there was none. It goes in as NULL, and find() turns NULL back into
    // -1.
    p.integer(run.exit_status, run.exit_status < 0);
    for (const char* name : RECORD_STATISTICS) {
        // A counter the run does not have is stored as 0, so every row carries all ten.
        int32_t value = 0;
        for (const auto& [key_name, counted] : run.statistics)
            if (key_name == name)
                value = counted;
        p.integer(value);
    }
    p.integer(run.simulated ? 1 : 0);
    p.integer(run.allowed_older ? 1 : 0);
}

// Adds one row of tervak_unit, ten parameters in column order. `order` is the unit's place in its
// run, which find() sorts by to give the units back in the same sequence.
void unit_values(Params& p, const RunRecord& run, const UnitRecord& unit, int order)
{
    auto w = [](const char* column) { return width("tervak_unit", column); };
    p.text(run.run_id, 36);
    p.text(unit.unit, w("unit"));
    p.integer(order);
    p.text(unit.file, w("file_path"));
    p.optional_text(unit.sha256, 64);
    p.integer(unit.bytes);
    p.real(unit.seconds);
    p.text(unit.result, w("unit_result"));
    p.text(unit.status, w("status_text"));
    p.integer(unit.status_code, unit.status_code < 0);
}

// Connections whose tables were found in shape by this process: checked at
// the first connection only.
std::mutex shape_lock;
// Guarded by `shape_lock` and keyed by the connection string. An entry is made after a check
// without problems, so a failed one is repeated at the next connection.
std::set<std::string> shapes_checked;

}  // namespace

// Owns the environment and the connection, and holds what each statement needs: the time-out, the
// secrets and the callbacks. Methods that return a statement pass its ownership to the caller.
struct OdbcRecord::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    int timeout = SHARED_TIMEOUT_DEFAULT;
    std::vector<std::string> secrets;
    ProgressFn progress = nullptr;
    void* user = nullptr;
    bool (*keep_going)(void*) = nullptr;
    void* keep_going_user = nullptr;
    std::string connection;  // as given, for the shape check's memory
    std::string dbms_name;
    Dbms dbms = Dbms::other;
    std::string time_type;   // asked once

    ~Handles()
    {
        // ODBC wants this order: a connection must be closed before its handle is freed, and freed
        // before its environment. `connected` is kept apart because a handle can exist whose
        // connect failed.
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

    // A driver's message may repeat parts of the connection string, password included, so messages
    // pass through here on their way to `error`.
    std::string clean(const std::string& text) const { return without_secrets(text, secrets); }

    // A statement with the time-out set; null with `error` when refused.
    SQLHSTMT statement(std::string* error)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) {
            *error = clean(diagnostics(SQL_HANDLE_DBC, dbc));
            return SQL_NULL_HSTMT;
        }
        // The result is not looked at: a driver without query time-outs still gets a usable
        // statement.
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
        // Closes a cursor left from an earlier execution and drops the old bindings, which point
        // into the Params of that time.
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        std::string why;
        if (!params.bind(s, &why)) {
            *error = std::string(what) + ": " + clean(why);
            return false;
        }
        const SQLRETURN rc = SQLExecute(s);
        // SQL_NO_DATA is no failure: ODBC returns it for a statement that ran but touched no rows.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            *error = std::string(what) + ": " + clean(diagnostics(SQL_HANDLE_STMT, s, state));
            return false;
        }
        advanced();
        return true;
    }

    // For statements without parameters whose rows nobody reads, such as CREATE TABLE. The
    // diagnostics are fetched before the handle is freed, since they go with it.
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

    // `sql` with `params`, on a statement of its own: the caller fetches
    // from it and frees it. Null with `error` on failure.
    SQLHSTMT run(const std::string& sql, Params& params, const char* what, std::string* error,
                 std::string* state = nullptr)
    {
        SQLHSTMT s = statement(error);
        if (s == SQL_NULL_HSTMT) {
            *error = std::string(what) + ": " + *error;
            return SQL_NULL_HSTMT;
        }
        std::string why;
        if (!params.bind(s, &why)) {
            *error = std::string(what) + ": " + clean(why);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return SQL_NULL_HSTMT;
        }
        wtext text = to_w(sql);
        // A failed prepare skips the execution and falls into the same check below, so both report
        // in one way.
        SQLRETURN rc = SQLPrepareW(s, text.data(), static_cast<SQLINTEGER>(text.size()));
        if (SQL_SUCCEEDED(rc))
            rc = SQLExecute(s);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            *error = std::string(what) + ": " + clean(diagnostics(SQL_HANDLE_STMT, s, state));
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return SQL_NULL_HSTMT;
        }
        advanced();
        return s;
    }

    // Without a callback the answer is to go on.
    bool go_on() const { return keep_going == nullptr || keep_going(keep_going_user); }

    // Switched off, the statements that follow form one transaction until SQLEndTran; send()
    // relies on this.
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
            // One row is enough to know that the table is there. No row is an answer too, not an
            // error, which is why SQL_NO_DATA counts as success below.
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
                // The name is put into the text of CREATE TABLE, so names with anything but
                // letters, digits, underscores and blanks are passed over.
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
        // The preference is the outer loop: "timestamp" wins even when the driver lists "datetime"
        // first. The comparison ignores case, but the name is returned as the driver spells it.
        for (const char* wanted : {"timestamp", "datetime2", "datetime"})
            for (const std::string& name : names)
                if (lower(name) == wanted)
                    return name;
        // With no exact match, the first type whose name does not hint at a time zone is taken;
        // "timestamptz" and "datetimeoffset" drop out here.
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

// Defined here, where Handles is a complete type, because the unique_ptr needs that to delete it.
OdbcRecord::~OdbcRecord() = default;

void OdbcRecord::set_progress(ProgressFn fn, void* user)
{
    h_->progress = fn;
    h_->user = user;
}

void OdbcRecord::set_keep_going(bool (*fn)(void* user), void* user)
{
    h_->keep_going = fn;
    h_->keep_going_user = user;
}

std::string OdbcRecord::dbms_name() const
{
    return h_->dbms_name;
}

// Stores the secrets and the time-out before the first ODBC call, as the error messages and later
// statements use them. It expects an object not connected yet. Handles made before a failure are
// left to the destructor of Handles.
bool OdbcRecord::connect(const std::string& connection, const std::vector<std::string>& secrets, int timeout,
                         std::string* error)
{
    h_->secrets = secrets;
    h_->timeout = timeout;
    h_->connection = connection;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) {
        h_->env = SQL_NULL_HENV;
        *error = "the ODBC driver manager cannot be used";
        return false;
    }
    // The version has to be set before a connection handle can be allocated from the environment.
    SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
        h_->dbc = SQL_NULL_HDBC;
        *error = diagnostics(SQL_HANDLE_ENV, h_->env);
        return false;
    }
    const auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout));
    // The login time-out takes effect only when set before connecting.
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    wtext text = to_w(connection);
    SQLWCHAR completed[1024];
    SQLSMALLINT completed_length = 0;
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a driver's
    // dialog.
    const SQLRETURN rc = SQLDriverConnectW(h_->dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                                           completed, static_cast<SQLSMALLINT>(std::size(completed)),
                                           &completed_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        *error = h_->clean(diagnostics(SQL_HANDLE_DBC, h_->dbc));
        return false;
    }
    // From here on the destructor has to disconnect.
    h_->connected = true;
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // SQLGetInfoW counts in bytes, unlike SQLGetDiagRecW, which counts its message in characters:
    // hence the plain sizeof and the division. A failure leaves the name empty and does not spoil
    // the connection.
    if (SQL_SUCCEEDED(SQLGetInfoW(h_->dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
        h_->dbms_name = from_w(name, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) /
                                                          sizeof(SQLWCHAR),
                                                      std::size(name) - 1));
    h_->dbms = dbms_from_name(h_->dbms_name);
    h_->advanced();
    return true;
}

// Makes each table that is missing, then compares the columns of all of them with the schema, once
// per connection string in this process. `made` tells whether this call created a table.
bool OdbcRecord::ensure_tables(std::string* error, bool* made)
{
    if (made)
        *made = false;
    Handles& h = *h_;
    // Asked once and used twice: for making the tables and for judging the column types found.
    if (h.time_type.empty())
        h.time_type = h.timestamp_type();
    for (const TableSpec& table : record_tables()) {
        bool exists = false;
        if (!h.table_exists(table.name, &exists, error)) {
            *error = std::string("cannot look for the table ") + table.name + ": " + *error;
            return false;
        }
        if (exists)
            continue;
        std::string why;
        if (!h.direct(create_table_sql(table, h.dbms, h.time_type), &why)) {
            // Another PC may have made it at the same moment.
            if (!h.table_exists(table.name, &exists, error) || !exists) {
                *error = std::string("cannot make the table ") + table.name + ": " + why;
                return false;
            }
            // The table counts as the other PC's work: `made` is not set, and the indexes and the
            // version row are not attempted from here.
            continue;
        }
        if (made)
            *made = true;
        if (std::string(table.name) == "tervak_run") {
            // A database that refuses an index only answers more slowly.
            for (const std::string& sql : record_index_sql())
                h.direct(sql, &why);
            // The version row is tied to the making of its table, so that a table already there
            // does not get a second one.
            if (h.direct(schema_table_sql(), &why))
                h.direct("INSERT INTO tervak_schema (version) VALUES (" + std::to_string(RECORD_SCHEMA_VERSION) +
                             ")",
                         &why);
        }
    }

    {
        // The lock is released before the slow questions to the server. Two threads may then check
        // the same connection at once, which costs time but gives the same entry in the set.
        std::lock_guard<std::mutex> hold(shape_lock);
        if (shapes_checked.count(h.connection))
            return true;
    }
    std::vector<ShapeProblem> problems;
    for (const TableSpec& table : record_tables()) {
        std::vector<FoundColumn> found;
        SQLHSTMT s = h.statement(error);
        if (s == SQL_NULL_HSTMT)
            return false;
        wtext name = to_w(table.name);
        bool ok = SQL_SUCCEEDED(SQLColumnsW(s, nullptr, 0, nullptr, 0, name.data(),
                                            static_cast<SQLSMALLINT>(name.size()), nullptr, 0));
        while (ok) {
            const SQLRETURN rc = SQLFetch(s);
            if (rc == SQL_NO_DATA)
                break;
            FoundColumn column;
            int64_t size = 0;
            bool null = false;
            // In the result of SQLColumns, column 4 is the name, 6 the type name and 7 the size.
            // They are read in rising order because many drivers allow SQLGetData no way back.
            ok = SQL_SUCCEEDED(rc) && get_text(s, 4, &column.name) && get_text(s, 6, &column.type) &&
                 get_integer(s, 7, &size, &null);
            column.size = null ? 0 : static_cast<long>(size);
            if (ok)
                found.push_back(column);
        }
        if (!ok)
            *error = std::string("cannot read the columns of ") + table.name + ": " +
                     h.clean(diagnostics(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        h.advanced();
        if (!ok)
            return false;
        const std::vector<ShapeProblem> more = shape_problems(table, found, h.dbms, h.time_type);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    // The problems of all tables are gathered first, so the administrator gets one full list of
    // what is wrong and what mends it.
    if (!problems.empty()) {
        std::string what, fix;
        for (const ShapeProblem& p : problems) {
            what += (what.empty() ? "" : "; ") + p.what;
            fix += (fix.empty() ? "" : "; ") + p.fix;
        }
        *error = "the tables are not as Tervak writes them: " + what +
                 ". The database's administrator mends them with: " + fix;
        return false;
    }
    std::lock_guard<std::mutex> hold(shape_lock);
    shapes_checked.insert(h.connection);
    return true;
}

// One yes/no answer of the server: 1, 0, or -1 when it gave none.
static int ask_yes_no(OdbcRecord::Handles& h, const std::string& sql, const char* doing)
{
    Params none;
    std::string error;
    SQLHSTMT s = h.run(sql, none, doing, &error);
    if (s == SQL_NULL_HSTMT)
        return -1;
    std::string answer;
    const bool got = SQL_SUCCEEDED(SQLFetch(s)) && get_text(s, 1, &answer);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    h.advanced();
    if (!got)
        return -1;
    // Read as text because drivers spell a boolean differently: "1", "t" or "true". Anything else,
    // a NULL included, counts as no.
    return answer == "1" || answer == "t" || answer == "true" ? 1 : 0;
}

int OdbcRecord::may_rewrite()
{
    Handles& h = *h_;
    // The question is in PostgreSQL's own functions; for other databases the answer is -1, not
    // known.
    if (h.dbms != Dbms::postgresql)
        return -1;
    std::string sql = "SELECT ";
    const char* const tables[] = {"tervak_run", "tervak_unit"};
    // Joins four questions with OR, UPDATE and DELETE on each of the two tables, so a single right
    // is enough for a yes.
    for (size_t i = 0; i < std::size(tables); ++i)
        sql += std::string(i ? " OR " : "") + "has_table_privilege('" + tables[i] + "', 'UPDATE') OR " +
               "has_table_privilege('" + tables[i] + "', 'DELETE')";
    return ask_yes_no(h, sql, "asking for the role's rights");
}

int OdbcRecord::unencrypted()
{
    Handles& h = *h_;
    if (h.dbms != Dbms::postgresql)
        return -1;
    // The server's own view: no address for a Unix socket, a loopback one
    // for this PC.
    const int safe = ask_yes_no(h,
                                "SELECT coalesce((SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()), false) OR "
                                "inet_server_addr() IS NULL OR host(inet_server_addr()) IN ('127.0.0.1', '::1')",
                                "asking about the connection");
    return safe < 0 ? -1 : 1 - safe;
}

// Stores the runs and their units in one transaction: either all new ones are in the record
// afterwards or none. Runs already there are skipped without an error, so a batch can be sent
// again, and `stored` counts the new ones alone.
bool OdbcRecord::send(const std::vector<const RunRecord*>& runs, int* stored, std::string* state_out,
                      std::string* error)
{
    *stored = 0;
    state_out->clear();
    Handles& h = *h_;
    if (!h.autocommit(false, error))
        return false;

    std::string state;
    bool ok = true;
    // Returns true when the work must stop, and then has set `ok` and `error` itself. It is asked
    // before each query and once more before the commit, the last moment at which everything can
    // still be undone.
    auto given_up = [&] {
        if (h.go_on())
            return false;
        *error = "the send was given up";
        ok = false;
        return true;
    };

    // The runs the record has already (a queue left by a crash after a
    // commit, or another sender of the same files), in one query per chunk.
    std::set<std::string> there;
    // 1,000 keys per query stay below the lower limit of max_params().
    for (size_t at = 0; ok && at < runs.size(); at += 1000) {
        if (given_up())
            break;
        const size_t end = std::min(runs.size(), at + 1000);
        Params keys;
        for (size_t i = at; i < end; ++i)
            keys.text(runs[i]->run_id, 36);
        SQLHSTMT s = h.run("SELECT run_id FROM tervak_run WHERE run_id IN " + value_rows(1, end - at), keys,
                           "looking for the runs", error, &state);
        if (s == SQL_NULL_HSTMT) {
            ok = false;
            break;
        }
        for (SQLRETURN rc = SQLFetch(s); ok && rc != SQL_NO_DATA; rc = SQLFetch(s)) {
            std::string id;
            if (!SQL_SUCCEEDED(rc) || !get_text(s, 1, &id)) {
                *error = "looking for the runs: " + h.clean(diagnostics(SQL_HANDLE_STMT, s, &state));
                ok = false;
                break;
            }
            // A fixed-width column returns its text padded with blanks, and the padded id would
            // not match the run's own below.
            while (!id.empty() && id.back() == ' ')
                id.pop_back();
            there.insert(id);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    std::vector<const RunRecord*> fresh;
    std::set<std::string> taken;
    // insert().second is false for an id seen before, so a run given twice in one batch is stored
    // once.
    for (const RunRecord* run : runs)
        if (!there.count(run->run_id) && taken.insert(run->run_id).second)
            fresh.push_back(run);

    // Rows of `table`, as many per INSERT as the parameters allow.
    auto insert = [&](const char* table, size_t rows, const std::function<void(Params&, size_t)>& values,
                      const char* what) {
        const std::vector<std::string> columns = written_columns(table);
        // A run takes 26 parameters, so 2,000 allow 76 runs per INSERT and 6,500 allow 250; a unit
        // takes ten, giving 200 and 650. The maximum with 1 keeps the loop moving even if a row
        // were wider than the limit.
        const size_t per = std::max<size_t>(1, max_params(h.dbms) / columns.size());
        for (size_t at = 0; ok && at < rows; at += per) {
            if (given_up())
                return;
            const size_t end = std::min(rows, at + per);
            Params p;
            for (size_t i = at; i < end; ++i)
                values(p, i);
            SQLHSTMT s = h.run(std::string("INSERT INTO ") + table + " (" + joined(columns) + ") VALUES " +
                                   value_rows(end - at, columns.size()),
                               p, what, error, &state);
            if (s == SQL_NULL_HSTMT)
                ok = false;
            else
                SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    };
    if (ok)
        insert("tervak_run", fresh.size(), [&](Params& p, size_t i) { run_values(p, *fresh[i]); },
               "storing the runs");
    // The units of all runs are laid out in one list of run and index, so that an INSERT can be
    // filled with units of several runs.
    std::vector<std::pair<const RunRecord*, size_t>> units;
    for (const RunRecord* run : fresh)
        for (size_t u = 0; u < run->units.size(); ++u)
            units.emplace_back(run, u);
    if (ok)
        insert("tervak_unit", units.size(),
               [&](Params& p, size_t i) {
                   unit_values(p, *units[i].first, units[i].first->units[units[i].second],
                               static_cast<int>(units[i].second));
               },
               "storing the units");

    // given_up() may clear `ok` here; the commit is then skipped and the block below rolls back.
    if (ok && !given_up() && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT))) {
        *error = "committing: " + h.clean(diagnostics(SQL_HANDLE_DBC, h.dbc, &state));
        ok = false;
    }
    if (!ok) {
        // Takes back the INSERTs that did succeed, so no run is left without its units. The state
        // stays empty when the send was given up rather than refused by the database.
        SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
        *state_out = state;
    }
    std::string ignored;
    // Later statements on this connection count on being committed one by one. A failure here is
    // dropped so that it does not replace the result of the send.
    h.autocommit(true, &ignored);
    if (ok) {
        *stored = static_cast<int>(fresh.size());
        h.advanced();
    }
    return ok;
}

// Reads at most `count` of the latest runs that match, oldest first, and then fetches their units
// in separate queries and attaches them by run id.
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
    // A negative count is taken as 0, which keeps the SQL valid and gives no runs.
    const int count = std::max(query.count, 0);
    const std::vector<std::string> run_columns = written_columns("tervak_run");
    // The row limit in the SQL itself: drivers may ignore SQL_ATTR_MAX_ROWS
    // and fetch the whole result.
    std::string sql = "SELECT " + std::string(h.dbms == Dbms::sqlserver ? "TOP " + std::to_string(count) + " " : "") +
                      joined(run_columns) + " FROM tervak_run";
    std::vector<std::string> where;
    Params params;
    // The filter on simulated runs hangs on the machine: without one, runs of both kinds are
    // returned whatever `simulated` says.
    if (!query.machine.empty()) {
        where.push_back("machine = ?");
        params.text(query.machine, width("tervak_run", "machine"));
        // A machine's runs are its real flashes, unless asked otherwise.
        if (!query.simulated)
            where.push_back("simulated = 0");
    }
    UtcTime since;
    if (!query.since.empty() && parse_utc_time(query.since, &since)) {
        where.push_back("started_utc >= ?");
        params.time(since);
    }
    for (size_t i = 0; i < where.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + where[i];
    // Newest first, so that the limit cuts off the oldest. The run id settles equal times, which
    // makes the cut fall in the same place each time.
    sql += " ORDER BY started_utc DESC, run_id DESC";
    if (h.dbms == Dbms::mysql)
        sql += " LIMIT " + std::to_string(count);
    else if (h.dbms != Dbms::sqlserver)
        sql += " FETCH FIRST " + std::to_string(count) + " ROWS ONLY";

    SQLHSTMT s = h.statement(error);
    if (s == SQL_NULL_HSTMT)
        return false;
    SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(count)), 0);
    wtext text = to_w(sql);
    bool ok = SQL_SUCCEEDED(SQLPrepareW(s, text.data(), static_cast<SQLINTEGER>(text.size()))) &&
              h.execute(s, params, "reading the runs", error);
    // execute() fills `error` itself; if it is still empty, the prepare was what failed.
    if (!ok && error->empty())
        *error = h.clean(diagnostics(SQL_HANDLE_STMT, s));
    while (ok && static_cast<int>(runs->size()) < count) {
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
        // The columns are read in the order run_values() writes them. && works from left to right,
        // so `c` steps in turn, and the first failure stops the reading.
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
        ok = ok && get_integer(s, c++, &number, &null);
        run.simulated = number != 0;
        ok = ok && get_integer(s, c++, &number, &null);
        run.allowed_older = number != 0;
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

    // The units of all the runs shown, a query per 1,000 runs.
    std::map<std::string, RunRecord*> by_id;
    // These pointers stay good because `runs` neither grows nor is reordered until all units are
    // attached.
    for (RunRecord& run : *runs)
        by_id[run.run_id] = &run;
    for (size_t at = 0; ok && at < runs->size(); at += 1000) {
        const size_t end = std::min(runs->size(), at + 1000);
        Params keys;
        for (size_t i = at; i < end; ++i)
            keys.text((*runs)[i].run_id, 36);
        SQLHSTMT units = h.run(std::string("SELECT ") + joined(written_columns("tervak_unit")) +
                                   " FROM tervak_unit WHERE run_id IN " + value_rows(1, end - at) +
                                   " ORDER BY run_id, unit_order",
                               keys, "reading the units", error);
        if (units == SQL_NULL_HSTMT)
            return false;
        for (SQLRETURN rc = SQLFetch(units); ok && rc != SQL_NO_DATA; rc = SQLFetch(units)) {
            UnitRecord unit;
            std::string id;
            int64_t number = 0, bytes = 0, code = 0;
            bool null = false, code_null = false;
            // unit_order is read to keep the columns in step but not kept: the ORDER BY has
            // already put the units in sequence.
            ok = SQL_SUCCEEDED(rc) && get_text(units, 1, &id) && get_text(units, 2, &unit.unit) &&
                 get_integer(units, 3, &number, &null) && get_text(units, 4, &unit.file) &&
                 get_text(units, 5, &unit.sha256) && get_integer(units, 6, &bytes, &null) &&
                 get_real(units, 7, &unit.seconds) && get_text(units, 8, &unit.result) &&
                 get_text(units, 9, &unit.status) && get_integer(units, 10, &code, &code_null);
            unit.bytes = static_cast<int32_t>(bytes);
            unit.status_code = code_null ? -1 : static_cast<int>(code);
            while (!id.empty() && id.back() == ' ')
                id.pop_back();
            if (!ok)
                *error = "reading a unit: " + h.clean(diagnostics(SQL_HANDLE_STMT, units));
            else if (auto run = by_id.find(id); run != by_id.end())
                run->second->units.push_back(std::move(unit));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, units);
        h.advanced();
    }
    // The query gave the newest first; callers get the oldest first. It has to come after the
    // units, since reversing swaps the runs that `by_id` points to.
    std::reverse(runs->begin(), runs->end());
    return ok;
}

}  // namespace record
