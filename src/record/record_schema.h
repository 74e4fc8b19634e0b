// The shape of the shared record's tables, in one place: what Tervak makes
// when the tables are missing, what the plant's guide gives the
// administrator, and what a table found in the database is checked against
// before anything is sent (a column missing, too narrow, or a time with a
// time zone would make every send fail, or shift every time for other
// readers).
#pragma once

#include <string>
#include <vector>

namespace record {

// The version of the tables' shape, kept in the table tervak_schema.
constexpr int RECORD_SCHEMA_VERSION = 2;

// The database product, from SQLGetInfo(SQL_DBMS_NAME): where plain SQL is
// not enough (a row limit, a default of the server's UTC time, ALTER TABLE).
enum class Dbms { postgresql, sqlserver, mysql, other };
Dbms dbms_from_name(const std::string& name);

enum class ColumnKind { text, integer, real, time };

struct ColumnSpec {
    const char* name;
    ColumnKind kind;
    size_t width;       // characters, for text
    bool fixed;         // CHAR rather than VARCHAR
    bool not_null;
    bool written;       // Tervak writes it (else the server fills it in)
    const char* value;  // a default: "0", or "utc_now" / "db_user" for the server's
};

struct TableSpec {
    const char* name;
    std::vector<ColumnSpec> columns;
    const char* constraints;  // the keys, after the columns
};

// tervak_run, then tervak_unit (which refers to it).
const std::vector<TableSpec>& record_tables();
const ColumnSpec* find_column(const TableSpec& table, const std::string& name);

// CREATE TABLE for `dbms`, with `time_type` the database's name for a date
// and time without a time zone.
std::string create_table_sql(const TableSpec& table, Dbms dbms, const std::string& time_type);
// The indexes of tervak_run: by machine then time ("which firmware is in
// machine X") and by time (the latest runs, runs since a date).
std::vector<std::string> record_index_sql();
std::string schema_table_sql();

// A column as the driver describes it (SQLColumns).
struct FoundColumn {
    std::string name;
    std::string type;  // TYPE_NAME
    long size = 0;     // COLUMN_SIZE; 0 not known
};

// What is wrong with `found` for `table`: one line each naming the column,
// and the ALTER TABLE that mends it, for `dbms`.
struct ShapeProblem {
    std::string what;
    std::string fix;
};
std::vector<ShapeProblem> shape_problems(const TableSpec& table, const std::vector<FoundColumn>& found, Dbms dbms,
                                         const std::string& time_type);

// A time type that carries a time zone (timestamptz, datetimeoffset, ...).
bool zoned_time_type(const std::string& type_name);

}  // namespace record
