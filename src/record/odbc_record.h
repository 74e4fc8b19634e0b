// The shared record in the plant's database, through ODBC: the same code on
// Linux (unixODBC) and Windows (odbc32). Two tables, made when missing:
//
//   tervak_run   one row per run: run_id (the UUID, primary key), started_utc,
//                host, program, program_version, port, device, machine,
//                release_name, release_version, release_signed_by (null
//                until the release work fills them), eeprom_erase, outcome,
//                exit_status and the ten line statistics
//   tervak_unit  one row per unit of a run: run_id, unit (together the key),
//                unit_order, file_path, sha256, byte_count, seconds,
//                unit_result, status_text, status_code
//
// The SQL is plain SQL-92 (VARCHAR, INTEGER, DOUBLE PRECISION, parameter
// markers, SELECT COUNT(*) then INSERT), so that PostgreSQL, SQL Server and
// MySQL take it alike; the one type that differs between them, the
// timestamp, is asked of the driver (SQLGetTypeInfo).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/history.h"

namespace record {

// Which runs to read back.
struct RecordQuery {
    std::string machine;  // "" any
    std::string since;    // "" any; else a UTC time as utc_now() writes it
    int count = 10;       // the latest `count` runs
    bool simulated = false;  // with `machine`: also its runs against the simulated machine
};

// Statement progress, for a watcher that bounds how long a send may hang.
using ProgressFn = void (*)(void* user);

class OdbcRecord {
public:
    OdbcRecord();
    ~OdbcRecord();
    OdbcRecord(const OdbcRecord&) = delete;
    OdbcRecord& operator=(const OdbcRecord&) = delete;

    // Connects with `connection` (no prompt); `timeout` seconds bound the
    // login and every statement. Messages are cleared of `secrets`.
    bool connect(const std::string& connection, const std::vector<std::string>& secrets, int timeout,
                 std::string* error);
    // Makes the two tables (and the index on machine and time) when missing.
    bool ensure_tables(std::string* error);
    // Stores `runs` in one transaction, each only when its run id is not in
    // the record yet; `stored` counts those that were new. On failure
    // nothing of the transaction stays, and `state` is the SQLSTATE: class
    // "23" or "40" a clash with a sender storing the same run at the same
    // moment (worth one more try), "22" a value the database refuses.
    bool send(const std::vector<const RunRecord*>& runs, int* stored, std::string* state, std::string* error);
    // The latest runs that match, newest last, with their units (none
    // where the tables are not made yet).
    bool find(const RecordQuery& query, std::vector<RunRecord>* runs, std::string* error);
    // Called after every statement that completed.
    void set_progress(ProgressFn fn, void* user);

    struct Handles;

private:
    std::unique_ptr<Handles> h_;
};

// The names of the ten statistics columns, in the report's order.
extern const char* const RECORD_STATISTICS[10];

}  // namespace record
