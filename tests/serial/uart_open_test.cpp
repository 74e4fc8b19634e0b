// Opening and closing the port: the exclusive open and its reasons for
// failing (the kernel's console among them), counters, line settings,
// restored settings, closing twice.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "channel_fixture.h"
#include "death_text.h"
#include "fake_kernel.h"
#include "serial/port_state.h"

namespace {

// Drives Uart_open and Uart_close against the fixture's pseudo-terminal and checks what each
// attempt leaves behind: the return value, the error text, the global uart_stats, event_count and
// the terminal settings. Tests of a refused open first put known numbers in uart_stats, so a
// refusal that touched them would show, while a successful open must zero them. Contention is made
// with flock on another descriptor, held by a child process or by an already open port. The
// wording of errors is also tested directly, with errno values and with a file whose owner and
// mode the test sets, and that chown needs root.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Five different non-zero values, so a test can tell untouched counters from cleared ones and one
// counter from another.
void set_counters()
{
    uart_stats = UartStats{11, 12, 13, 14, 15};
}

// The arguments follow the order of the initializer in set_counters: counters_are(11, 12, 13, 14,
// 15) means nothing has changed since that call.
bool counters_are(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
    return uart_stats.line_status_errors == a && uart_stats.char_timeout_errors == b &&
           uart_stats.frame_timeout_errors == c && uart_stats.frame_length_errors == d &&
           uart_stats.frame_checksum_errors == e;
}

// Another program that holds the device: a child that locks it and then
// becomes `sleep`.
class Holder {
public:
    // The parent blocks in read until the child has tried the lock, so locked_ is settled before
    // the constructor goes on. The loop at the end grants the exec at most 200 waits of 10 ms,
    // about two seconds. A failed pipe or fork does not throw; it leaves locked() false, so a test
    // must assert locked() before it relies on the holder.
    explicit Holder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The descriptor is opened without O_CLOEXEC, so it and the flock on it survive the
            // exec and `sleep` goes on holding the port. O_NOCTTY keeps the terminal from becoming
            // the child's controlling terminal.
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            // LOCK_NB makes a taken lock fail at once; a blocking flock would leave the parent
            // waiting in its read.
            const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            close(ready[1]);
            // The 30 seconds bound the life of the child should the destructor not run.
            execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers
            // that the fork copied from the test program.
            _exit(127);
        }
        // The parent has to drop its own write end: otherwise its read would see no end of file,
        // and would hang, if the child died before writing.
        close(ready[1]);
        char ok = 'n';
        locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        // Wait for the exec, so that /proc names the program.
        for (int i = 0; i < 200 && program() != "sleep"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Holder()
    {
        // The guard matters after a failed fork: kill with -1 signals every process the caller may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Waits until the child is really gone, and its lock with it, so that what follows
            // finds the port free.
            waitpid(pid_, nullptr, 0);
        }
    }
    // Both halves are needed: the lock is reported before the exec, and the tests expect the name
    // `sleep` in the error text.
    bool locked() const { return locked_ && program() == "sleep"; }

private:
    // If the process has no /proc entry the stream fails to open and the name stays empty, which
    // never equals "sleep".
    std::string program() const
    {
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
    pid_t pid_ = -1;
    bool locked_ = false;
};

TEST_F(Channel, SuccessfulOpenClearsTheCounters)
{
    set_counters();
    open_port();
    EXPECT_TRUE(counters_are(0, 0, 0, 0, 0));
    EXPECT_STREQ(Uart_openerror(), "");
    EXPECT_STREQ(Uart_failtext(), "");
}

TEST_F(Channel, PortHeldByAnotherProgramIsNotOpenedAndItsHolderNamed)
{
    // Lives to the end of the test, so the lock is held throughout the open and the checks.
    Holder holder(peer.path());
    ASSERT_TRUE(holder.locked());
    set_counters();
    EXPECT_EQ(Uart_open(PORT, 1, Log_txdone, Log_rxdone), 0);
    EXPECT_TRUE(counters_are(11, 12, 13, 14, 15));
    // An open port accounts for three events, as the next test shows; zero means the refused open
    // has left none behind.
    EXPECT_EQ(event_count, 0);
    const std::string why = Uart_openerror();
    const std::string expected = "COM1 (" + peer.path() + "): in use by another program (sleep, process ";
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // process number after the prefix differs from run to run.
    EXPECT_EQ(why.rfind(expected, 0), 0u) << why;
    EXPECT_TRUE(channel_log.messages.empty());  // no message from the open itself
}

TEST_F(Channel, SecondOpenOfTheSameDeviceFails)
{
    open_port();
    // Index 1 is COM2, a free port number, pointed at the device that PORT already holds. The
    // refusal must therefore come from the device itself. A flock belongs to the open file
    // description, so a second open within one process conflicts just as one from another program
    // does.
    Uart_setpath(1, peer.path().c_str());
    set_counters();
    EXPECT_EQ(Uart_open(1, 1, Log_txdone, Log_rxdone), 0);
    // Paths set here outlive the test, so the default is put back.
    Uart_setpath(1, nullptr);
    EXPECT_TRUE(contains(Uart_openerror(), "in use")) << Uart_openerror();
    EXPECT_TRUE(counters_are(11, 12, 13, 14, 15));
    EXPECT_EQ(event_count, 3);  // the first port's events, untouched
}

// The reason is the part after the label. For /dev/null the whole text is "COM1 (/dev/null): not a
// terminal" with by_path false and "/dev/null: not a terminal" with by_path true.
struct OpenFailure {
    const char* name;
    std::string path;
    bool by_path;        // the operator named the port by its device path
    const char* reason;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one Channel already has.
class OpenFailures : public Channel, public ::testing::WithParamInterface<OpenFailure> {};

// A port named by its path is called by its path; a COM name comes with the
// device it stands for.
TEST_P(OpenFailures, ReturnZeroAndSayWhyNamingThePortAsTheOperatorDid)
{
    const OpenFailure& f = GetParam();
    Uart_setpath(PORT, f.path.c_str(), f.by_path);
    set_counters();
    EXPECT_EQ(Uart_open(PORT, 1, Log_txdone, Log_rxdone), 0);
    EXPECT_TRUE(counters_are(11, 12, 13, 14, 15));
    EXPECT_EQ(event_count, 0);
    const std::string label = f.by_path ? f.path : "COM1 (" + f.path + ")";
    EXPECT_EQ(Uart_openerror(), label + ": " + f.reason);
}

// The last argument makes the test names from the name field, so the names must be unique and keep
// to letters and digits.
INSTANTIATE_TEST_SUITE_P(Device, OpenFailures,
                         ::testing::Values(OpenFailure{"Absent", "/dev/tervak-no-such-port", false, "no such device"},
                                           OpenFailure{"AbsentByPath", "/dev/ttyNOPE", true, "no such device"},
                                           OpenFailure{"NotATerminal", "/dev/null", false, "not a terminal"},
                                           OpenFailure{"NotATerminalByPath", "/dev/null", true, "not a terminal"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel, PortNamedByPathInUseIsCalledByItsPath)
{
    Holder holder(peer.path());
    ASSERT_TRUE(holder.locked());
    Uart_setpath(PORT, peer.path().c_str(), 1);
    EXPECT_EQ(Uart_open(PORT, 1, Log_txdone, Log_rxdone), 0);
    const std::string why = Uart_openerror();
    EXPECT_EQ(why.rfind(peer.path() + ": in use by another program (sleep, process ", 0), 0u) << why;
}

struct Reason {
    int error;
    const char* says;
};

// GoogleTest finds this overload by argument lookup and prints a case as "ENOENT: no such device"
// instead of its raw bytes.
void PrintTo(const Reason& reason, std::ostream* os)
{
    *os << strerrorname_np(reason.error) << ": " << reason.says;
}

class OpenReasons : public ::testing::TestWithParam<Reason> {};

// The words for each way an open can fail; the caller puts the port's name
// in front.
TEST_P(OpenReasons, NameTheCause)
{
    char why[400];
    // Nothing exists at this path, so there is no owner or mode to add to "permission denied" and
    // no holder to name after "in use by another program". What remains is the bare wording for
    // the errno.
    Plat_describeopenerror("/dev/tervak-no-such-port", GetParam().error, 0, why, sizeof why);
    EXPECT_STREQ(why, GetParam().says);
}

// EIO has no wording of its own here and is expected to come out as the system's strerror text.
INSTANTIATE_TEST_SUITE_P(Errno, OpenReasons,
                         ::testing::Values(Reason{ENOENT, "no such device"}, Reason{ENXIO, "no such device"},
                                           Reason{EACCES, "permission denied"},
                                           Reason{EBUSY, "in use by another program"},
                                           Reason{EWOULDBLOCK, "in use by another program"},
                                           Reason{ENOTTY, "not a terminal"},
                                           Reason{EIO, std::strerror(EIO)}),
                         [](const ::testing::TestParamInfo<Reason>& info) {
                             // On Linux EWOULDBLOCK has the same number as EAGAIN, so that case is
                             // named EAGAIN. Adding a separate EAGAIN case would give two tests
                             // one name.
                             return std::string(strerrorname_np(info.param.error));
                         });

// Permission: root, who runs the tests here, is never refused by a device,
// so the text is built from a file of ours with the group and mode of each
// case, read back by a real stat.
struct Access {
    const char* name;
    const char* group;  // a group name, or null for a gid no group has
    // Permission bits only; the test shows them after a leading '-', as for a regular file.
    mode_t mode;
    // True only where joining the group would help: with mode 0640 a member still could not write,
    // a gid without a name cannot be given to usermod, and the root group gets no such advice.
    bool gives_command;
};

void PrintTo(const Access& access, std::ostream* os)
{
    *os << access.name;
}

class PermissionText : public ::testing::TestWithParam<Access> {};

// Builds the expected text beside the code under test. DialoutGroup, with uid 0 called root, gives
// "permission denied: the device is -rw-rw---- root:dialout; add the user to that group", followed
// by the usermod command.
TEST_P(PermissionText, NamesTheGroupAndModeAndTheFixWhereThereIsOne)
{
    const Access& a = GetParam();
    const std::string path = std::string(TERVAK_BINARY_DIR) + "/tervak-permission-" + a.name;
    // The temporary stream closes at the end of the statement, so the file exists before its owner
    // and mode are changed.
    std::ofstream(path).put('x');
    gid_t gid = 0;
    std::string group_text;
    if (a.group) {
        const group* grp = getgrnam(a.group);
        ASSERT_NE(grp, nullptr) << a.group;
        gid = grp->gr_gid;
        group_text = a.group;
    } else {
        // Counts up from 54321 until the group database has no entry, so the text has to fall back
        // to the number itself.
        for (gid = 54321; getgrgid(gid); ++gid) {
        }
        group_text = std::to_string(gid);
    }
    ASSERT_EQ(chown(path.c_str(), 0, gid), 0);
    // chmod sets exactly these bits, whatever the umask was when the file was created.
    ASSERT_EQ(chmod(path.c_str(), a.mode), 0);
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const passwd* self = getpwuid(geteuid());
    ASSERT_NE(self, nullptr);

    // The first character stays '-'. The mask 0400 >> i walks from the owner's read bit at i = 0
    // to the others' execute bit at i = 8: mode 0640 matches at i = 0, 1 and 3 and gives
    // "-rw-r-----".
    char mode[11] = "----------";
    for (int i = 0; i < 9; ++i)
        if (a.mode & (0400 >> i))
            mode[1 + i] = "rwxrwxrwx"[i];
    std::string expected = std::string("permission denied: the device is ") + mode + " " + root->pw_name + ":" + group_text;
    if (a.gives_command)
        expected += std::string("; add the user to that group (as root: usermod -aG ") + a.group + " " + self->pw_name +
                    ") and log in again";

    char why[400];
    Plat_describeopenerror(path.c_str(), EACCES, 0, why, sizeof why);
    EXPECT_EQ(std::string(why), expected);
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Device, PermissionText,
                         ::testing::Values(Access{"DialoutGroup", "dialout", 0660, true},
                                           Access{"RootGroup", "root", 0660, false},
                                           Access{"GroupMayOnlyRead", "dialout", 0640, false},
                                           Access{"GroupNotInTheDatabase", nullptr, 0660, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel, LineIsRawEightBitsAt38400WithoutFlowControl)
{
    open_port();
    termios tio;
    // Settings belong to the terminal and not to a descriptor, so the peer's own descriptor shows
    // what the open has set.
    ASSERT_EQ(tcgetattr(peer.slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B38400));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // One stop bit, no hardware flow control, and even rather than odd wherever parity is in
    // force.
    EXPECT_EQ(tio.c_cflag & (CSTOPB | PARODD | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_NE(tio.c_iflag & INPCK, 0u);  // parity checking; a pty drops the parity bit itself
    // Each of these would change the byte stream: IXON and IXOFF act on XON and XOFF bytes, ICRNL
    // turns 0x0D into 0x0A, ISTRIP clears the eighth bit and PARMRK inserts marker bytes.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(Channel, CloseRestoresTheTerminalSettings)
{
    termios before;
    ASSERT_EQ(tcgetattr(peer.slave(), &before), 0);
    // Chosen to differ from what the open sets, raw mode at 38400, so a close that restored
    // nothing would be noticed.
    before.c_lflag |= ICANON | ECHO;
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(peer.slave(), TCSANOW, &before), 0);
    // Read back because tcsetattr reports success even if only some of the changes were made; the
    // comparison needs what the terminal really took.
    ASSERT_EQ(tcgetattr(peer.slave(), &before), 0);

    open_port();
    Uart_close();
    termios after;
    ASSERT_EQ(tcgetattr(peer.slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(Channel, CloseTwiceClosesOnceAndFreesThePort)
{
    open_port();
    Uart_close();
    EXPECT_EQ(event_count, 0);
    // With nothing left to release, a repeated close must not move the count again.
    Uart_close();
    EXPECT_EQ(event_count, 0);

    // The lock is gone: another program may take the port now.
    const int fd = open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Gives up the test's own lock; otherwise the open_port below would be refused.
    close(fd);
    open_port();  // and so may we, again
}

// The port is opened and closed first, not merely left unopened, so a send or receive that used
// something left over from the session would show as bytes at the peer, a callback or a failure.
TEST_F(Channel, OperationsOnAClosedPortDoNothing)
{
    open_port();
    Uart_close();
    const std::vector<uint8_t> poll = poll_frame(3);
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 100);
    EXPECT_TRUE(peer.drain(100).empty());
    EXPECT_EQ(channel_log.txdone, 0);
    EXPECT_TRUE(channel_log.failures.empty());
}

// The kernel's console is never a download port: frames sent there go to
// the system's console, and the default COM1 (/dev/ttyS0) is the console on
// many servers and virtual machines. Which tty is the console is read from
// a fake kernel tree in which the test's pseudo-terminal is ttyS0.
struct ConsoleCase {
    const char* name;
    const char* cmdline;
    bool listed_by_number;  // /proc/consoles names the device's number
    // What the fake active file in sysfs holds: console names separated by blanks.
    const char* active;
    const char* reason;     // null: not the console, the port opens
};

void PrintTo(const ConsoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class KernelConsole : public Channel, public ::testing::WithParamInterface<ConsoleCase> {};

// Each refusing case names the port in just one of the three sources, so the reason in the message
// proves which source was consulted.
TEST_P(KernelConsole, IsRefusedWithTheReasonAndNeverOpened)
{
    const ConsoleCase& c = GetParam();
    FakeKernel kernel;
    const dev_t rdev = device_number(peer.path());
    // Ties the pseudo-terminal's device number to the name ttyS0. The path of the device does not
    // contain that name, so it can only be found through the number.
    kernel.add_tty(rdev, "ttyS0", FakeKernel::Bus::Pnp);
    kernel.set_cmdline(c.cmdline);
    // The line has the layout of /proc/consoles: name, operations, flags and last major:minor,
    // here the numbers of the pseudo-terminal.
    if (c.listed_by_number)
        kernel.set_consoles("ttyS0                -W- (EC p a)    " + std::to_string(major(rdev)) + ":" +
                            std::to_string(minor(rdev)) + "\n");
    kernel.set_active(c.active);
    termios before;
    ASSERT_EQ(tcgetattr(peer.slave(), &before), 0);
    // Opening a port clears ICANON. It must be set beforehand, or the comparison of c_lflag below
    // would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);

    const int opened = Uart_open(PORT, 1, Log_txdone, Log_rxdone);
    // The counter-case: ttyS1 and ttyS01 are other ports, so names must match as a whole, not by
    // prefix or number, and the open succeeds.
    if (!c.reason) {
        EXPECT_EQ(opened, 1) << Uart_openerror();
        return;
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(std::string(Uart_openerror()), "COM1 (" + peer.path() + "): is the kernel's console (" + c.reason +
                                                 "): what is sent there goes to the system's console; use another port");
    EXPECT_EQ(event_count, 0);
    // Not even opened for a moment: its settings are as they were, and
    // nobody holds it.
    termios after;
    ASSERT_EQ(tcgetattr(peer.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    const int fd = open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// Options after the comma, as in ttyS0,115200n8, are not part of the name, and a /dev/ prefix is
// dropped before the name is reported. tty0 is a console in each refusing case without being the
// reason.
INSTANTIATE_TEST_SUITE_P(
    Source, KernelConsole,
    ::testing::Values(
        ConsoleCase{"OnTheCommandLine", "quiet console=tty0 console=ttyS0,115200n8", false, "tty0",
                    "console=ttyS0 on the kernel command line"},
        ConsoleCase{"OnTheCommandLineByPath", "console=/dev/ttyS0", false, "tty0", "console=ttyS0 on the kernel command line"},
        ConsoleCase{"InProcConsoles", "quiet", true, "tty0", "listed in /proc/consoles"},
        ConsoleCase{"ActiveInSysfs", "quiet", false, "tty0 ttyS0", "listed in /sys/class/tty/console/active"},
        ConsoleCase{"AnotherPortIsTheConsole", "console=ttyS1,115200 console=ttyS01", false, "tty0 ttyS1", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Indexes count from 0 and COM names from 1, so index 2 is COM3 and its default is /dev/ttyS2.
// Each override is taken back, because the paths are shared with later tests.
TEST(ChannelPaths, DefaultsAndOverrides)
{
    EXPECT_STREQ(Uart_name(0), "COM1");
    EXPECT_STREQ(Uart_name(7), "COM8");
    EXPECT_STREQ(Uart_path(2), "/dev/ttyS2");
    Uart_setpath(2, "/dev/ttyUSB0");
    EXPECT_STREQ(Uart_path(2), "/dev/ttyUSB0");
    Uart_setpath(2, "");
    EXPECT_STREQ(Uart_path(2), "/dev/ttyS2");
    Uart_setpath(7, "/dev/ttyACM1");
    Uart_setpath(7, nullptr);
    EXPECT_STREQ(Uart_path(7), "/dev/ttyS7");
}

// Each step starts from the state the one before has left, so the order matters: the plain call
// has to clear the flag set just before it. The last call leaves the default in place for other
// tests.
TEST(ChannelPaths, LabelNamesThePortAsItWasGiven)
{
    EXPECT_STREQ(Uart_label(1), "COM2 (/dev/ttyS1)");
    Uart_setpath(1, "/dev/ttyUSB0");
    EXPECT_STREQ(Uart_label(1), "COM2 (/dev/ttyUSB0)");
    Uart_setpath(1, "/dev/ttyUSB0", 1);
    EXPECT_STREQ(Uart_label(1), "/dev/ttyUSB0");
    Uart_setpath(1, "/dev/ttyUSB1");  // a new path without the flag: a COM name again
    EXPECT_STREQ(Uart_label(1), "COM2 (/dev/ttyUSB1)");
    Uart_setpath(1, nullptr, 1);  // the default device is never "named by path"
    EXPECT_STREQ(Uart_label(1), "COM2 (/dev/ttyS1)");
}

struct ErrorCase {
    // Zero means failure; any other value, negative ones included, means success.
    int ok;
    int error;
};

// "Success1EIO", "SuccessMinus7EIO", "FailureEACCES".
std::string error_case_name(const ErrorCase& c)
{
    // A minus sign is not allowed in a test name, so -7 is spelled Minus7.
    std::string name = c.ok ? std::string("Success") + (c.ok < 0 ? "Minus" : "") + std::to_string(std::abs(c.ok))
                            : std::string("Failure");
    return name + strerrorname_np(c.error);
}

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << error_case_name(c);
}

class DisplayLastErrorCases : public Channel, public ::testing::WithParamInterface<ErrorCase> {};

// The operator learns which port failed and the system's reason.
TEST_P(DisplayLastErrorCases, ReturnsItsArgumentAndReportsOnlyFailure)
{
    const ErrorCase& c = GetParam();
    open_port();
    // Set directly before the call under test, since the system calls made by open_port may change
    // errno.
    errno = c.error;
    EXPECT_EQ(DisplayLastError(c.ok), c.ok);
    if (c.ok) {
        EXPECT_TRUE(channel_log.messages.empty());
    } else {
        ASSERT_EQ(channel_log.messages.size(), 1u);
        EXPECT_EQ(channel_log.captions[0], "Serial port error");
        EXPECT_EQ(channel_log.messages[0], "COM1 (" + peer.path() + "): " + std::strerror(c.error));
        // Reporting must not disturb errno, so the caller can still act on it afterwards.
        EXPECT_EQ(errno, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DisplayLastErrorCases,
                         ::testing::Values(ErrorCase{1, EIO}, ErrorCase{-7, EIO}, ErrorCase{0, EIO},
                                           ErrorCase{0, EACCES}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return error_case_name(info.param); });

TEST_F(Channel, OpenAsNonMasterIsFatal)
{
    // The 0 stands where the other tests pass 1 to open as master. EXPECT_DEATH runs the call in a
    // child process, so the fatal exit does not end the test program.
    EXPECT_DEATH(Uart_open(PORT, 0, Log_txdone, Log_rxdone), fatal_message("master", "uart"));
}

}  // namespace
