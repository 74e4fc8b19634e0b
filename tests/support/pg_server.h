// A PostgreSQL server of a test's own: a cluster in a temporary directory,
// listening on a Unix socket there and on nothing else, started, stopped,
// crashed and frozen by the test. The cluster is a copy of a template made
// once per build tree with initdb (the bootstrap role tervak_admin, the role
// tervak that Tervak logs in as, and its database plant). As root (CI) the
// server runs as the unprivileged user "postgres": it refuses to run as root.
#pragma once

#include <string>
#include <vector>

namespace tvtest {

// A command's end and its standard output and error together.
struct CommandResult {
    int status = -1;  // exit status; -1 killed or not started
    std::string out;
};
// Runs `argv` with `env` ("NAME=value") added, as `user` when not empty and
// this process is root; killed after `limit` seconds.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          const std::string& user = {}, double limit = 120);

class PgServer {
public:
    static constexpr const char* ADMIN = "tervak_admin";
    static constexpr const char* ADMIN_PASSWORD = "admin-pw";
    static constexpr const char* USER = "tervak";
    // With the characters a connection string must brace.
    static constexpr const char* PASSWORD = "Pl4nt;r3c{o}rd=";
    static constexpr const char* DATABASE = "plant";

    // Makes the cluster and starts the server; ok() tells whether it worked.
    explicit PgServer(const std::string& template_dir);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    std::string socket_dir() const { return dir_ + "/socket"; }

    // Server options added at every start ("-c name=value ..."): TCP, SSL,
    // statement statistics. Later ones win over the defaults.
    void set_options(const std::string& options) { options_ = options; }
    // The port, of the socket and of TCP when listened on (5432 unless set
    // before a start).
    void set_port(int port) { port_ = port; }
    int port() const { return port_; }
    std::string data_dir() const { return dir_ + "/data"; }
    // Hands `path` to the server's user (when root), for files the server
    // reads itself (a key of mode 0600).
    static bool give_to_server(const std::string& path);

    bool start();
    bool stop();   // a clean shutdown
    bool crash();  // every server process ends at once, as in a crash
    bool freeze(); // every server process stopped (SIGSTOP): a database that hangs
    bool thaw();

    // The ODBC connection string of the database, without credentials.
    std::string connection() const;
    // A credentials file for the role tervak, readable by its owner only.
    std::string credentials(const std::string& password = PASSWORD) const;
    // `sql` through psql as tervak_admin on the database: rows as lines,
    // columns split by '|'. `ok` false (and the error in the text) on failure.
    std::string query(const std::string& sql, bool* ok = nullptr, const std::string& database = DATABASE) const;

private:
    std::vector<int> server_pids() const;
    bool pg_ctl(const std::vector<std::string>& args);

    std::string bin_;
    std::string dir_;
    std::string error_;
    std::string options_;
    int port_ = 5432;
    bool running_ = false;
};

}  // namespace tvtest
