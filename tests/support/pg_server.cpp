/*
 * Runs a private PostgreSQL cluster through the server's own command-line programs. The
 * constructor finds the newest installation, makes or reuses a template cluster under a file lock,
 * copies it to a temporary directory and starts a server there. Starting, stopping and crashing go
 * through pg_ctl, and queries through psql, both by way of run_command; freezing and thawing
 * signal the server's processes directly. dir_ selects the cluster the methods act on, and error_
 * decides ok().
 */
#include "support/pg_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tvtest {

namespace {

namespace fs = std::filesystem;

constexpr const char* SERVER_USER = "postgres";

bool as_root()
{
    return geteuid() == 0;
}

// The newest PostgreSQL's programs: /usr/lib/postgresql/<version>/bin.
std::string find_bin()
{
    std::string best;
    int best_version = -1;
    // With the error code a missing directory gives an empty loop instead of an exception, and the
    // empty result tells the constructor that nothing is installed.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = entry.path().filename().string();
        // Versions compare as numbers, so 16 beats 9, which it would not as text.
        const int version = std::atoi(name.c_str());
        if (version > best_version && fs::exists(entry.path() / "bin/initdb")) {
            best_version = version;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The server's user owns `path` when the server runs as another user.
bool give(const std::string& path)
{
    // Without root the server runs as the current user, who already owns the files.
    if (!as_root())
        return true;
    const passwd* user = getpwnam(SERVER_USER);
    return user != nullptr && chown(path.c_str(), user->pw_uid, user->pw_gid) == 0;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Doubling the quote keeps it inside the literal: it's becomes 'it''s'.
std::string quoted_sql(const std::string& text)
{
    std::string out = "'";
    for (char ch : text) {
        out += ch;
        if (ch == '\'')
            out += '\'';
    }
    return out + "'";
}

}  // namespace

// Output goes to a temporary file, not a pipe: the child cannot block on a full pipe, and a server
// left running by pg_ctl cannot hold up the wait by keeping the output open.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& user, double limit)
{
    CommandResult result;
    char out_name[] = "/tmp/tervak-command-XXXXXX";
    const int out_fd = mkstemp(out_name);
    if (out_fd < 0)
        return result;
    std::vector<std::string> words;
    // Without root the user is ignored and the command runs as the current one.
    if (!user.empty() && as_root())
        words = {"runuser", "-u", user, "--"};
    words.insert(words.end(), argv.begin(), argv.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(out_fd, 2);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // A process group of its own lets the time limit kill the command together with the
        // children it started.
        setpgid(0, 0);
        // putenv keeps the pointer rather than a copy; the strings in env live until exec replaces
        // the process. Only the child's environment changes.
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (std::string& word : words)
            args.push_back(word.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails; 127 is the shell's status for a command not found. _exit
        // skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    close(out_fd);
    if (pid < 0) {
        unlink(out_name);
        return result;
    }
    const double until = now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (now() > until) {
            // The negative pid addresses the whole group. The waitpid after it reaps the child,
            // and -1 marks the run as killed.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        usleep(10000);
    }
    result.out = read_all(out_name);
    unlink(out_name);
    // An end by signal also counts as -1, so a status of 0 or more means that the process exited
    // by itself.
    result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PgServer::PgServer(const std::string& template_dir) : bin_(find_bin())
{
    if (bin_.empty()) {
        error_ = "PostgreSQL is not installed (scripts/deps.sh installs it)";
        return;
    }
    if (as_root() && getpwnam(SERVER_USER) == nullptr) {
        error_ = std::string("no user ") + SERVER_USER + " to run the server as";
        return;
    }
    // The template, made once under a lock by whichever test comes first.
    std::error_code ec;
    fs::create_directories(fs::path(template_dir).parent_path(), ec);
    // The lock file lies beside the template, not in it, so remove_all below leaves it alone.
    // O_CLOEXEC keeps the descriptor out of the programs started here; a server inheriting it
    // would hold the lock on.
    const int lock = open((template_dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        error_ = "cannot lock " + template_dir + ".lock";
        if (lock >= 0)
            close(lock);
        return;
    }
    // A template of another PostgreSQL (after an upgrade) is made again.
    std::string version;
    // A missing file leaves version empty, so a template that does not exist yet is made the same
    // way as an outdated one. The other side is the directory above bin, such as 16.
    std::ifstream(template_dir + "/data/PG_VERSION") >> version;
    if (version != fs::path(bin_).parent_path().filename().string()) {
        fs::remove_all(template_dir, ec);
        fs::create_directories(template_dir + "/socket", ec);
        const std::string password_file = template_dir + "/admin-password";
        std::ofstream(password_file) << ADMIN_PASSWORD << "\n";
        std::fstream(template_dir + "/log", std::ios::out);
        // initdb and the server run as the server's user, who must write to the directory and the
        // log and read the password file.
        for (const std::string& path : {template_dir, template_dir + "/socket", password_file, template_dir + "/log"})
            give(path);
        chmod(template_dir.c_str(), 0755);
        const CommandResult init = run_command(
            {bin_ + "/initdb", "-D", template_dir + "/data", "-U", ADMIN, "--pwfile=" + password_file,
             "-A", "scram-sha-256", "--no-sync", "-E", "UTF8", "--locale=C"},
            {}, SERVER_USER);
        // While dir_ points at the template, start, query and stop act on it. It is cleared
        // afterwards so that the destructor cannot delete the shared template.
        dir_ = template_dir;
        running_ = false;
        bool made = init.status == 0 && start();
        bool created = false;
        if (made) {
            // The new cluster has no database of the tests' own yet, so both statements connect to
            // "postgres".
            query("CREATE ROLE " + std::string(USER) + " LOGIN PASSWORD " + quoted_sql(PASSWORD), &created,
                  "postgres");
            if (created)
                query("CREATE DATABASE " + std::string(DATABASE) + " OWNER " + USER, &created, "postgres");
        }
        // stop() comes before created in the condition, so the server is shut down even if the
        // role or database could not be made. The template has to be at rest before it is copied.
        made = made && stop() && created;
        dir_.clear();
        if (!made) {
            error_ = "initdb of the template failed: " + init.out + read_all(template_dir + "/log");
            // A half-made template may already contain PG_VERSION and would pass for complete;
            // removing it makes the next test start over.
            fs::remove_all(template_dir, ec);
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    if (!error_.empty())
        return;

    char name[] = "/tmp/tervak-pg-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = name;
    // mkdtemp creates the directory for its owner alone; the server's user has to get through it
    // to the data and the socket.
    chmod(dir_.c_str(), 0755);
    // The -a keeps owner and modes, which matter because the server refuses a data directory that
    // belongs to another user or is open to others.
    const CommandResult copy = run_command({"cp", "-a", template_dir + "/data", dir_ + "/data"});
    fs::create_directories(socket_dir(), ec);
    std::fstream(dir_ + "/log", std::ios::out);
    if (copy.status != 0 || !give(socket_dir()) || !give(dir_ + "/log")) {
        error_ = "cannot copy the template: " + copy.out;
        return;
    }
    if (!start())
        return;
}

PgServer::~PgServer()
{
    if (dir_.empty())
        return;
    // Frozen processes cannot act on the shutdown request, so thawing must come before the stop.
    thaw();
    if (running_)
        pg_ctl({"stop", "-m", "immediate"});
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool PgServer::pg_ctl(const std::vector<std::string>& args)
{
    // pg_ctl waits for the action to complete but gives up after 120 s, before run_command's limit
    // of 180 s, so a slow server ends in pg_ctl's own message rather than a kill.
    std::vector<std::string> argv = {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-w", "-t", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = run_command(argv, {}, SERVER_USER, 180);
    if (r.status != 0) {
        // Nothing clears error_ on a later success, so ok() stays false after one failed start,
        // stop or crash.
        error_ = "pg_ctl " + args[0] + " failed: " + r.out + read_all(dir_ + "/log");
        return false;
    }
    return true;
}

// query and connection read port_ again to find the socket, so the port must not change while the
// server runs.
bool PgServer::start()
{
    // Unix socket only; fsync off, which a crash of the server process (not
    // of the machine) does not care about.
    if (!pg_ctl({"-l", dir_ + "/log", "-o",
                 "-k " + socket_dir() + " -c listen_addresses='' -p " + std::to_string(port_) + " -c fsync=off -c max_connections=60 " +
                     options_,
                 "start"}))
        return false;
    running_ = true;
    return true;
}

bool PgServer::stop()
{
    // The fast mode ends open sessions instead of waiting for the clients to leave, then shuts
    // down in order.
    if (!pg_ctl({"stop", "-m", "fast"}))
        return false;
    running_ = false;
    return true;
}

bool PgServer::crash()
{
    // The immediate mode skips the shutdown checkpoint, so the next start has to recover from the
    // write-ahead log.
    if (!pg_ctl({"stop", "-m", "immediate"}))
        return false;
    running_ = false;
    return true;
}

std::vector<int> PgServer::server_pids() const
{
    std::vector<int> pids;
    // The first line of this file is the postmaster's pid; without the file the list is empty. The
    // other server processes are its direct children, found by their parent pid in /proc.
    std::ifstream pid_file(dir_ + "/data/postmaster.pid");
    int postmaster = 0;
    if (!(pid_file >> postmaster) || postmaster <= 0)
        return pids;
    pids.push_back(postmaster);
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = read_all("/proc/" + std::string(entry->d_name) + "/stat");
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // parsing starts after the last one. From "812 (postgres) S 790" the scan skips the state
        // S and reads 790 as the parent.
        const size_t paren = stat.rfind(')');
        int ppid = 0;
        if (paren != std::string::npos && std::sscanf(stat.c_str() + paren + 1, " %*c %d", &ppid) == 1 &&
            ppid == postmaster)
            pids.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return pids;
}

bool PgServer::freeze()
{
    // The postmaster is first in the list, so it is told to stop before its children. False means
    // that no running server was found.
    const std::vector<int> pids = server_pids();
    for (int pid : pids)
        kill(pid, SIGSTOP);
    return !pids.empty();
}

bool PgServer::thaw()
{
    // SIGCONT does nothing to a process that is not stopped, so the destructor can call this
    // whether or not freeze() came before.
    for (int pid : server_pids())
        kill(pid, SIGCONT);
    return true;
}

bool PgServer::give_to_server(const std::string& path)
{
    return give(path);
}

std::string PgServer::connection() const
{
    // A server name that starts with a slash is taken as the directory of a Unix socket, not as a
    // host.
    return "Driver={PostgreSQL Unicode};Servername=" + socket_dir() + ";Port=" + std::to_string(port_) +
           ";Database=" + DATABASE;
}

std::string PgServer::credentials(const std::string& password) const
{
    // The counter is shared by all servers in the process and gives each call a new file, so
    // credentials handed out earlier stay as they were.
    static int made = 0;
    const std::string path = dir_ + "/credentials-" + std::to_string(++made);
    std::ofstream(path) << "# the role Tervak logs in as\nUID=" << USER << "\nPWD=" << password << "\n";
    chmod(path.c_str(), 0600);
    return path;
}

std::string PgServer::query(const std::string& sql, bool* ok, const std::string& database) const
{
    // -X ignores the user's psqlrc, and -At leaves bare rows without headers or padding. The
    // password goes through the environment, as psql has no terminal to ask on.
    CommandResult r = run_command(
        {bin_ + "/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", socket_dir(), "-p", std::to_string(port_), "-U",
         ADMIN, "-d", database, "-c", sql},
        {std::string("PGPASSWORD=") + ADMIN_PASSWORD, "PGCONNECT_TIMEOUT=20"}, {}, 120);
    if (ok)
        *ok = r.status == 0;
    // Dropping the final line end lets a single value be compared directly; line ends between rows
    // stay.
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

}  // namespace tvtest
