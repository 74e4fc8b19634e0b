/*
 * Describes the history's tables once, as data, and derives from it both the SQL that creates them
 * and the check of tables that already exist. record_tables holds the description;
 * create_table_sql turns a table into a statement for one kind of database, and shape_problems
 * compares it with the columns found there and pairs each difference with an ALTER statement. Both
 * build columns through column_sql, so a new column and a repaired one agree. Nothing here
 * connects to a database: the functions only return text and descriptions.
 */
#include "record/record_schema.h"

#include "record/columns.h"

#include <algorithm>
#include <cctype>

namespace record {

namespace {

// The cast to unsigned char is required, as tolower is undefined for negative values other than
// EOF.
std::string lower(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

constexpr ColumnKind TEXT = ColumnKind::text, INT = ColumnKind::integer, REAL = ColumnKind::real,
                     TIME = ColumnKind::time;

// The values after the width are the flags fixed, not_null and written, then the default.
// tervak_run comes first because the foreign key of tervak_unit needs it to exist. A column added
// here is also reported as missing in older databases if it is a written one.
std::vector<TableSpec> make_tables()
{
    std::vector<ColumnSpec> run = {
        {"run_id", TEXT, W_RUN_ID, true, true, true, nullptr},
        {"started_utc", TIME, 0, false, true, true, nullptr},
        {"host", TEXT, W_HOST, false, true, true, nullptr},
        {"program", TEXT, W_PROGRAM, false, true, true, nullptr},
        {"program_version", TEXT, W_VERSION, false, true, true, nullptr},
        {"port", TEXT, W_PORT, false, true, true, nullptr},
        {"device", TEXT, W_DEVICE, false, true, true, nullptr},
        {"machine", TEXT, W_MACHINE, false, false, true, nullptr},
        {"release_name", TEXT, W_RELEASE_NAME, false, false, true, nullptr},
        {"release_version", TEXT, W_RELEASE_VERSION, false, false, true, nullptr},
        {"release_signed_by", TEXT, W_SIGNED_BY, false, false, true, nullptr},
        {"eeprom_erase", TEXT, W_RESULT, false, false, true, nullptr},
        {"outcome", TEXT, W_RESULT, false, true, true, nullptr},
        {"exit_status", INT, 0, false, false, true, nullptr},
    };
    // The counters share one shape: integers the PC must supply, without a default.
    for (const char* name : {"poll_frames", "data_frames", "ack_frames", "nak_frames", "retransmissions",
                             "line_status_errors", "char_timeout_errors", "frame_timeout_errors",
                             "frame_length_errors", "frame_checksum_errors"})
        run.push_back({name, INT, 0, false, true, true, nullptr});
    // The default 0 lets these be added as NOT NULL to a table that already has rows.
    run.push_back({"simulated", INT, 0, false, true, true, "0"});
    run.push_back({"allowed_older", INT, 0, false, true, true, "0"});
    // What the server saw, whatever the PC claims: its own clock and the
    // role that logged in.
    run.push_back({"recorded_utc", TIME, 0, false, true, false, "utc_now"});
    // written is false for both server columns, so shape_problems passes over them and their
    // values come from the defaults.
    run.push_back({"recorded_by", TEXT, 128, false, true, false, "db_user"});
    return {
        {"tervak_run", run, "PRIMARY KEY (run_id)"},
        {"tervak_unit",
         {
             {"run_id", TEXT, W_RUN_ID, true, true, true, nullptr},
             {"unit", TEXT, W_UNIT, false, true, true, nullptr},
             {"unit_order", INT, 0, false, true, true, nullptr},
             {"file_path", TEXT, W_FILE, false, true, true, nullptr},
             {"sha256", TEXT, W_SHA256, true, false, true, nullptr},
             {"byte_count", INT, 0, false, true, true, nullptr},
             {"seconds", REAL, 0, false, true, true, nullptr},
             {"unit_result", TEXT, W_RESULT, false, true, true, nullptr},
             {"status_text", TEXT, W_STATUS, false, true, true, nullptr},
             {"status_code", INT, 0, false, false, true, nullptr},
         },
         "PRIMARY KEY (run_id, unit), FOREIGN KEY (run_id) REFERENCES tervak_run (run_id)"},
    };
}

// The default's SQL for `dbms`; "" where the database has none to give.
std::string default_sql(const ColumnSpec& c, Dbms dbms)
{
    if (c.value == nullptr)
        return {};
    const std::string value = c.value;
    if (value == "utc_now") {
        switch (dbms) {
        // CURRENT_TIMESTAMP carries a zone in PostgreSQL; AT TIME ZONE 'UTC' turns it into a plain
        // time in UTC.
        case Dbms::postgresql: return "(CURRENT_TIMESTAMP AT TIME ZONE 'UTC')";
        case Dbms::sqlserver: return "SYSUTCDATETIME()";
        // MySQL accepts a function as a default only as an expression in parentheses.
        case Dbms::mysql: return "(UTC_TIMESTAMP())";
        case Dbms::other: return {};
        }
    }
    if (value == "db_user")
        return dbms == Dbms::postgresql || dbms == Dbms::sqlserver ? "CURRENT_USER" : "";
    return value;
}

std::string type_sql(const ColumnSpec& c, const std::string& time_type)
{
    switch (c.kind) {
    case ColumnKind::text: return std::string(c.fixed ? "CHAR(" : "VARCHAR(") + std::to_string(c.width) + ")";
    case ColumnKind::integer: return "INTEGER";
    case ColumnKind::real: return "DOUBLE PRECISION";
    case ColumnKind::time: return time_type;
    }
    return {};
}

// The column's definition; `adding` to a table that has rows: NOT NULL only
// with a default.
std::string column_sql(const ColumnSpec& c, Dbms dbms, const std::string& time_type, bool adding)
{
    // For example, simulated becomes "simulated INTEGER DEFAULT 0 NOT NULL", new or added. host
    // gets NOT NULL in a new table but not when added, since the rows already there would have no
    // value for it.
    const std::string value = default_sql(c, dbms);
    std::string text = std::string(c.name) + " " + type_sql(c, time_type);
    if (!value.empty())
        text += " DEFAULT " + value;
    // A server-side column without a default here is left for the PC to skip.
    if (c.not_null && (c.written || !value.empty()) && (!adding || !value.empty()))
        text += " NOT NULL";
    return text;
}

}  // namespace

// Looks for a part of the name in any case, so "Microsoft SQL Server" is sqlserver, and MariaDB is
// treated as mysql. An unknown name gives other, which gets the general SQL.
Dbms dbms_from_name(const std::string& name)
{
    const std::string low = lower(name);
    if (low.find("postgres") != std::string::npos)
        return Dbms::postgresql;
    if (low.find("sql server") != std::string::npos)
        return Dbms::sqlserver;
    if (low.find("mysql") != std::string::npos || low.find("mariadb") != std::string::npos)
        return Dbms::mysql;
    return Dbms::other;
}

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid.
const std::vector<TableSpec>& record_tables()
{
    static const std::vector<TableSpec> tables = make_tables();
    return tables;
}

// Compares case exactly. The pointer leads into the given table and lives no longer than it;
// nullptr means no such column.
const ColumnSpec* find_column(const TableSpec& table, const std::string& name)
{
    for (const ColumnSpec& c : table.columns)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Every column is followed by a comma, so the table's constraints must not be empty or the
// statement would end in a stray one.
std::string create_table_sql(const TableSpec& table, Dbms dbms, const std::string& time_type)
{
    std::string sql = std::string("CREATE TABLE ") + table.name + " (";
    for (const ColumnSpec& c : table.columns)
        sql += column_sql(c, dbms, time_type, false) + ", ";
    return sql + table.constraints + ")";
}

// Both indexes are on tervak_run, so that table has to be created first. The first serves one
// machine's runs in time order, the second all runs in time order.
std::vector<std::string> record_index_sql()
{
    return {"CREATE INDEX tervak_run_machine ON tervak_run (machine, started_utc)",
            "CREATE INDEX tervak_run_started ON tervak_run (started_utc, run_id)"};
}

std::string schema_table_sql()
{
    return "CREATE TABLE tervak_schema (version INTEGER NOT NULL)";
}

// Goes by parts of the type's name in any case: "timestamptz" matches by "tz", "datetimeoffset" by
// "offset".
bool zoned_time_type(const std::string& type_name)
{
    const std::string low = lower(type_name);
    return low.find("tz") != std::string::npos || low.find("zone") != std::string::npos ||
           low.find("offset") != std::string::npos;
}

// Reports at most one problem for each written column, in the table's order; an empty result means
// that no difference was found. Extra columns in the database are ignored, and so are columns
// wider than needed.
std::vector<ShapeProblem> shape_problems(const TableSpec& table, const std::vector<FoundColumn>& found, Dbms dbms,
                                         const std::string& time_type)
{
    std::vector<ShapeProblem> problems;
    const std::string alter = std::string("ALTER TABLE ") + table.name + " ";
    for (const ColumnSpec& c : table.columns) {
        if (!c.written)
            continue;
        // Databases may report names in capitals, so the found name is lowered before comparing.
        const auto at = std::find_if(found.begin(), found.end(),
                                     [&](const FoundColumn& f) { return lower(f.name) == c.name; });
        const std::string column = std::string(table.name) + "." + c.name;
        if (at == found.end()) {
            problems.push_back({"the column " + column + " is missing",
                                alter + (dbms == Dbms::sqlserver ? "ADD " : "ADD COLUMN ") +
                                    column_sql(c, dbms, time_type, true)});
            // There is no found column to look at, so the checks below must be skipped.
            continue;
        }
        // A size of 0 or less gives no length to compare and is passed over. With a width of 64, a
        // found size of 40 is a problem and 100 is not.
        if (c.kind == ColumnKind::text && at->size > 0 && static_cast<size_t>(at->size) < c.width) {
            const std::string type = type_sql(c, time_type);
            // SQL Server and MySQL restate the column when changing it, so leaving this out could
            // lose its NOT NULL. The PostgreSQL form changes the type alone.
            const std::string null = c.not_null ? " NOT NULL" : " NULL";
            problems.push_back(
                {"the column " + column + " holds " + std::to_string(at->size) + " characters, Tervak writes up to " +
                     std::to_string(c.width),
                 dbms == Dbms::sqlserver ? alter + "ALTER COLUMN " + c.name + " " + type + null
                 : dbms == Dbms::mysql   ? alter + "MODIFY " + c.name + " " + type + null
                                         : alter + "ALTER COLUMN " + c.name + " TYPE " + type});
        }
        // The NOT NULL in the statements below is fixed text, which fits because started_utc, the
        // one written time column, is not null.
        if (c.kind == ColumnKind::time && zoned_time_type(at->type)) {
            problems.push_back(
                {"the column " + column + " is " + at->type +
                     ", a time with a time zone: the server would shift the UTC times Tervak writes by its own zone",
                 dbms == Dbms::postgresql ? alter + "ALTER COLUMN " + c.name + " TYPE " + time_type + " USING " +
                                                c.name + " AT TIME ZONE current_setting('TimeZone')"
                 : dbms == Dbms::sqlserver ? alter + "ALTER COLUMN " + c.name + " " + time_type + " NOT NULL"
                 : dbms == Dbms::mysql     ? alter + "MODIFY " + c.name + " " + time_type + " NOT NULL"
                                           : alter + "ALTER COLUMN " + c.name + " TYPE " + time_type});
        }
    }
    return problems;
}

}  // namespace record
