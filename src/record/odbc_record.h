// The shared record in the plant's database, through ODBC: the same code on
// Linux (unixODBC) and Windows (odbc32). Its tables (record_schema.h):
//
//   tervak_run     one row per run: run_id (the UUID, primary key),
//                  started_utc, host, program, program_version, port, device,
//                  machine, release_name, release_version, release_signed_by,
//                  eeprom_erase, outcome, exit_status, the ten line
//                  statistics, simulated, allowed_older, and what the server
//                  fills in itself: recorded_utc and recorded_by
//   tervak_unit    one row per unit of a run: run_id, unit (together the key),
//                  unit_order, file_path, sha256, byte_count, seconds,
//                  unit_result, status_text, status_code
//   tervak_schema  the version of that shape
//
// The SQL is plain SQL-92 (VARCHAR, INTEGER, DOUBLE PRECISION, parameter
// markers, multi-row INSERT ... VALUES), so that PostgreSQL, SQL Server and
// MySQL take it alike; the timestamp type is asked of the driver
// (SQLGetTypeInfo), and the few things plain SQL lacks (a row limit, the
// server's UTC time) go by the product the driver names (SQL_DBMS_NAME).
// A batch of runs costs a few round trips, not a few per run: the plant's
// network, not the database, is what a send waits for.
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
    // Makes the tables (and their indexes) when missing, `made` true when
    // this call made one; then, once per process and connection, checks the
    // tables' columns against what Tervak writes. A column missing, too
    // narrow or with a time zone fails with `error` naming it and the ALTER
    // TABLE that mends it.
    bool ensure_tables(std::string* error, bool* made = nullptr);
    // Whether this login may UPDATE or DELETE rows of the record: 1 yes, 0
    // no, -1 not known (a database other than PostgreSQL, or no answer).
    int may_rewrite();
    // Whether the connection crosses a network unencrypted: 1 yes (a host
    // other than this PC, without SSL), 0 no, -1 not known (not PostgreSQL).
    int unencrypted();
    // The product's name as the driver gives it ("PostgreSQL", ...).
    std::string dbms_name() const;
    // Asked between statements of a send: false to stop (the transaction is
    // rolled back).
    void set_keep_going(bool (*fn)(void* user), void* user);
    // Stores `runs` in one transaction, each only when its run id is not in
    // the record yet; `stored` counts those that were new. One query finds
    // those there already, multi-row INSERTs store the rest. On failure
    // nothing of the transaction stays, and `state` is the SQLSTATE: class
    // "23" or "40" a clash with a sender storing the same run at the same
    // moment (worth one more try), "22" a value the database refuses.
    bool send(const std::vector<const RunRecord*>& runs, int* stored, std::string* state, std::string* error);
    // The latest runs that match, newest last, with their units (none
    // where the tables are not made yet): the database sends only the rows
    // asked for, and the units of all of them come in one query.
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
