// The --help texts of tervak-cli: the whole, and each command's own.
#include <string>

#include "cli/args.h"

namespace cli {

namespace {

// Opens only the whole help; the help of a single command starts directly with "Usage:". It ends
// in one newline, and help_text adds the blank line that follows.
const char* const HEAD =
    "tervak-cli: installs firmware into the units of a machine over its RS485 line.\n";

// The USAGE_ texts are joined with nothing between them, so each must end in a newline. The
// continuation lines are indented to stand under the first option. An option added here also needs
// its entry in DOWNLOAD, since the two are separate texts that nothing compares. UNIT is in
// brackets because naming none means every unit whose file is present.
const char* const USAGE_DOWNLOAD =
    "  tervak-cli download [--port PORT] [--machine SERIAL] [--erase-eeprom] [--dir DIR]\n"
    "                      [--simulate] [--trace FILE] [--json] [--connect-timeout SECONDS]\n"
    "                      [--direction MODE] [--require-release] [--allow-older]\n"
    "                      [-q | -v]\n"
    "                      [UNIT[=FILE] ...]\n";
// FILE stands without brackets because, unlike download, check has no default set of files to fall
// back on in its description.
const char* const USAGE_CHECK = "  tervak-cli check [--json] [-q] FILE ...\n";
// Options only, no words to follow them, which is why the help of ports goes without the paragraph
// on "--".
const char* const USAGE_PORTS = "  tervak-cli ports [--json] [--no-probe]\n";
// The brackets nest because --simulated has a meaning only beside --machine: wanted() looks at it
// only when a machine is given. --sync has a line of its own because PlantRecord_history acts on
// it first and then reads none of the filters.
const char* const USAGE_HISTORY =
    "  tervak-cli history [-n N] [--json] [--machine SERIAL [--simulated]] [--since DATE]\n"
    "  tervak-cli history --sync\n";
// Two forms under one command, and both are described in RELEASE. Only make takes --key; verify
// finds its keys in the folders that RELEASE lists.
const char* const USAGE_RELEASE =
    "  tervak-cli release make DIR --name NAME --version VERSION\n"
    "                          [--machine-type TYPE] [--key FILE]\n"
    "  tervak-cli release verify DIR [--json]\n";
// Forms without a section of their own, so they appear in the whole help alone. "tervak-cli help
// help" therefore has nothing narrower to print than the whole text.
const char* const USAGE_REST =
    "  tervak-cli help [COMMAND]\n"
    "  tervak-cli -h | --help\n"
    "  tervak-cli --version\n";

// A raw literal, printed exactly as typed: the newline right after the opening parenthesis is the
// blank line that sets the section off from the usage above it. A closing parenthesis followed
// directly by a double quote would end the literal early, so no sentence here may contain that
// pair. Several promises are kept elsewhere and must change together with the text: the trace
// names by fleet_trace_name ("line.log" with COM2 gives "line.COM2.log"), the highest exit status
// by run_fleet, and the refusal without a serial number by PlantRecord_check.
const char* const DOWNLOAD = R"(
download
  Opens the port, waits for the machine to answer (switch it on now), erases
  the parameter EEPROM through unit RAX when asked, then downloads each unit's
  HEX file in station order: RAX, SEV, TOL, VIK, ZUN. The files are RAX.HEX,
  SEV.HEX, TOL.HEX, VIK.HEX and ZUN.HEX in DIR, their names in any case
  (rax.hex); two names that differ only in case refuse the run.

  Before the port is opened every unit's file is read once and checked to
  its end, as check does. A file that fails refuses the run (exit 1) before
  anything is sent, the EEPROM erase included, with the file, the line and
  the error; the download sends exactly the bytes that were checked.

  When DIR holds a release (RELEASE.TXT, see release below), the same check
  judges those bytes against it first, and prints the verdict before the
  display: "Release 4.12, signed by NAME", "Unsigned release 4.12", "No
  release", or the refusal. A unit file that differs from the release or
  that it does not name, a changed or damaged manifest or signature, or a
  key not trusted here refuses the run, naming the file and the reason. A
  unit the release names whose file is missing is passed over, as ever.

  UNIT            RAX, SEV, TOL, VIK or ZUN, in any case. None given: every
                  unit whose HEX file is present in DIR. A named unit whose
                  file is missing stops the command before the port is opened.
  UNIT=FILE       the unit, with FILE as its HEX file in place of the one in
                  DIR (RAX=build/rax_v4.12.hex); FILE is taken from where the
                  command is run.
  --port PORT     COM1..COM8 in any case, looked up in the per-user port
                  table "Ports/COMn" of ~/.config/Velmora/Download.conf
                  (default /dev/ttyS0../dev/ttyS7); a device path such as
                  /dev/ttyUSB0 or /dev/serial/by-id/usb-FTDI_...; or the bare
                  name of a link in /dev/serial/by-id. Without --port: the
                  environment variable TERVAK_PORT when set, else COM1.
                  Given several times: every port is served at the same
                  time, one machine each, with the same units and options.
  --erase-eeprom  erase the machine's parameter EEPROM first.
  --dir DIR       where the HEX files are (default: the current directory);
                  HEXDUMP.ERR and HEXDUMP.TXT are written there when the
                  check before the port finds a HEX file malformed.
  --simulate      run against a simulated machine on a pseudo-terminal started
                  for this run, in place of the selected COM port.
  --trace FILE    write every frame sent and every answer received to FILE,
                  one line each: seconds since the start, direction, station,
                  command or answer decoded, length. With several ports, one
                  file per port: the port's name before the extension
                  (line.COM2.log, line.ttyUSB0.log).
  --json          print one JSON object on standard output instead of the
                  display: the outcome and its cause, each unit's result,
                  status and status code, bytes queued and bytes confirmed by
                  the station, percent and seconds, and the ten line
                  statistics (null when the port was never opened). Every
                  exit prints one object, a usage error included ("outcome":
                  "usage").
  --connect-timeout SECONDS
                  end the run as an error when the machine has not answered
                  within SECONDS of the port opening (default: wait for as
                  long as it takes, as the dialog does).
  --direction MODE
                  how the RS485 driver of the port is switched between sending
                  and listening: auto (the default: the kernel's RS485 mode
                  where the driver has one, else RTS raised by tervak-cli on an
                  on-board UART, else RTS kept low), kernel, rts or none (RTS
                  kept low, for an adapter that switches itself). Without it:
                  for a COM name, its "COMn.direction" in the port table;
                  else auto.
  --machine SERIAL
                  the serial number of the machine being flashed (letters,
                  digits, signs, at most 64); it goes into the report, the
                  history and the shared record. With several --port, each
                  --machine follows its --port: --port COM1 --machine A
                  --port COM2 --machine B. Where the site requires it
                  (MachineRequired), a run without it is refused.
  --require-release
                  download only a whole release signed by a trusted key, as
                  the site's setting RequireRelease (/etc/xdg/Velmora/
                  Download.conf, or HKLM on Windows) asks of every download;
                  a folder without one is refused.
  --allow-older   let a signed release go in that is older than the one
                  that last went into the machine (--machine), for going
                  back on purpose; without it such a release is refused
                  before the first frame. The report and the history say
                  that it was allowed.
  -q, --quiet     print the verdict line alone ("success: ...", "file error:
                  RAX.HEX line 12: ...").
  -v, --verbose   also tell, on standard error, what the display does not:
                  each unit's file as read (path, size, SHA-256, data bytes,
                  frames, start address), the device and the RS485 direction
                  in force, each unit's bytes confirmed by its station, and
                  where the history line went.

  On a terminal the display shows one live line per unit (progress bar,
  bytes, percent, elapsed time, status) and the link state; otherwise plain
  lines. The bytes shown are those queued for the station; --json and the
  history add those the station confirmed. At the end the verdict: its cause
  first (the file and its error, the unit that reported a fatal error, the
  machine or unit that did not answer, the port that failed), then the
  result text, and the ten line statistics once the port was opened.
  Ctrl-C, SIGTERM or SIGHUP stops the run like the dialog's Exit: the link is
  closed with its disconnect frame once it is connected, the port released,
  and the verdict says what the run was doing ("stopped by Ctrl-C (SIGINT)
  while RAX was programming", "... while waiting for the machine to
  answer"), with --json too; the exit status is 128 + the signal. The same
  signal again within a second changes nothing; a later one ends the program
  at once, with its report as it stood.

  With several ports: one block per machine on a terminal, otherwise plain
  lines each starting with the port; --json gives one object with the
  overall outcome and, under "machines", each port's object in the order
  given. The exit status is the highest of the machines'. Every run adds one
  line per machine to the history.
)";

// The quoted error ends in a quote and then a parenthesis, the order that does not close the raw
// literal; the reverse order would. Its exit statuses are not told here but in EXIT_STATUS, which
// help_text prints after it.
const char* const CHECK = R"(
check
  Reads each FILE as a download would (the same HEX reader and address
  window, no port) and prints its runs, data bytes, address range and start
  address, or the error with the line of the file where it was found
  ("RAX.HEX line 12: Error in Intel Hex-file. Record checksum wrong"). It
  writes no file: HEXDUMP.ERR and HEXDUMP.TXT belong to downloads. First
  comes the release verdict of each folder that holds the files ("DIR:
  Release 4.12, signed by NAME"), judged by the bytes read; a release that
  a download would refuse makes the check fail.

  --json          print one JSON object instead: for each file its runs,
                  bytes, frames, range and start address, or its error and
                  line.
  -q, --quiet     print only the files that are bad, one line each.
)";

// The options are explained inside the paragraph, not in a list as for download, check and
// history, so a new option needs its sentence there. The remark that a port is opened for a moment
// belongs with --no-probe: it tells the reader what that option prevents.
const char* const PORTS = R"(
ports
  Lists the serial ports of this machine: on-board UARTs that are present and
  USB adapters, with the adapter's stable /dev/serial/by-id name, USB
  vendor:product, maker, product and serial number, the driver, the COM name
  of the port table that leads to it, whether another program holds it, and
  whether its driver has the kernel's RS485 mode. That question opens the
  port for a moment (non-blocking, no settings changed); ports held by
  another program and the kernel console are not asked, nor any with
  --no-probe. --json prints one JSON object.
)";

// The default of 10 repeats HistoryArgs::count, and the two must change together. The exit status
// of --sync is given here because help_text does not add EXIT_STATUS to the help of history. For
// the local file --since is a comparison of texts: "2025-01-31" is the beginning of
// "2025-01-31T14:05:09Z" and so sorts before it, which lets in the whole of that day.
const char* const HISTORY = R"(
history
  Prints the latest N runs (default 10) of the history file,
  $XDG_STATE_HOME/tervak/history.jsonl (~/.local/state/tervak/history.jsonl):
  time, outcome and its cause, port and device, host, whether the machine
  was simulated, and per unit its result, bytes, seconds, the SHA-256 of its
  HEX file, the file, and why it failed. A damaged line is skipped with a
  note on standard error. --json prints one JSON object.
  Where a shared record is set up (Record/Connection), the runs come from it:
  every PC's runs, and a note of this PC's runs still waiting to be sent.

  --machine SERIAL  only the runs of that machine; its runs against the
                    simulated machine only with --simulated
  --simulated       with --machine: its simulated runs too (marked as such)
  --since DATE      only runs from DATE (2025-01-31, UTC) or a UTC time
                    (2025-01-31T14:05:09Z) on
  --sync            send the runs waiting in this PC's queue to the shared
                    record now; exit status 1 when some are still waiting
                    or a run was set aside (NAME.refused, NAME.damaged)
)";

// The delimiter "text" is needed: the section contains "No release (plain folder)" and "NAME (your
// own key)", where a parenthesis meets a closing quote and would end a plain raw literal. Being
// raw also keeps the backslash at the end of the openssl line as a printed character, so the
// command can be copied into a shell as it stands; in an ordinary literal it would join the two
// lines.
const char* const RELEASE = R"text(
release make
  Writes the manifest RELEASE.TXT of a release into DIR: its NAME, VERSION
  (no spaces), the machine TYPE it is for, and the size and SHA-256 of each
  unit file there (RAX.HEX ... ZUN.HEX, any case). Each file is first read
  as a download would read it; a file that fails makes no release. --key
  FILE (the public key, PEM) names the signing key in the manifest, so that
  a signature by another key is told apart from a changed release. A
  RELEASE.SIG of an earlier manifest is removed. Sign the manifest with
  the private key (a .key file; the .pem file is its public key):
    openssl dgst -sha256 -sign velmora-release.key -out DIR/RELEASE.SIG \
        DIR/RELEASE.TXT

release verify
  The verdict on DIR: "Release 4.12, signed by NAME", "Unsigned release",
  "No release (plain folder)", or why it is refused (a unit file that
  differs from the manifest or that it does not name, a damaged or changed
  manifest or signature, a key that is not trusted). Exit status 0 only for
  a complete release whose unit files match and which a trusted key signed.
  Trusted keys are the .pem files (public keys or certificates) in
  /etc/tervak/keys and /usr/share/tervak/keys, each named by its file
  name; folders and files there must be owned by root and writable by
  nobody else, and links are not followed. While the site's policy is off,
  ~/.config/tervak/keys ($XDG_CONFIG_HOME/tervak/keys) counts too, and what
  its keys sign is shown as "NAME (your own key)". Keys in
  /etc/tervak/revoked (.pem files, or files of SHA-256 fingerprints, one a
  line) sign nothing. A key file that cannot be used (damaged, another kind
  of key, a point not on P-256, a failed owner or mode check) is skipped
  with a warning; two trusted keys of one name refuse every signed
  release. --json prints one JSON object.
)text";

// Shared by download, check and release, the commands whose usage takes files, folders or units
// that might begin with "-". For example, "check -- -old.hex" reads a file named -old.hex instead
// of looking for an option.
const char* const END_OF_OPTIONS = R"(
  A lone "--" ends the options: every word after it is a unit, a file or a
  folder, even one that begins with "-".
)";

// Shared by the same three commands, which is why one entry explains several meanings of status 1.
// The last three are 128 plus the signal number: SIGHUP is 1 and gives 129, SIGINT is 2 and gives
// 130, SIGTERM is 15 and gives 143. With several ports the highest status wins, so a machine that
// ends with 0 beside one that ends with 2 gives 2.
const char* const EXIT_STATUS = R"(
Exit status
  0   success (check: every file is good)
  1   the download was terminated by an error, a unit's file or its release
      refused it before the port was opened, or the machine did not answer
      within --connect-timeout (check: a file is bad or its release is
      refused; release make: no manifest written; release verify: not a
      complete release signed by a trusted key)
  2   the COM port could not be used
  64  wrong usage: one line saying what is wrong, then where the help is
  129, 130, 143
      the download was stopped by SIGHUP, Ctrl-C (SIGINT) or SIGTERM
)";

}  // namespace

// Tells whether help_text has an answer meant for this word. The empty word and "help" count as
// known although they have no section; both get the whole text. The comparison is exact, so
// "Download" is not known. A new command must be added here and as a branch in help_text: added
// here alone, it would silently get the whole text.
bool help_known(const std::string& command)
{
    return command.empty() || command == "download" || command == "check" || command == "ports" ||
           command == "history" || command == "release" || command == "help";
}

// Puts a help text together from the blocks above and returns it; printing is left to the caller.
// It reports no error: a word without a branch falls through to the whole text, so a caller that
// wants to refuse unknown words asks help_known first. Each return begins with a std::string
// because the blocks are plain character pointers, and two of those cannot be added.
std::string help_text(const std::string& command)
{
    // The order is the same in each branch: usage, description, the shared paragraphs that apply,
    // and the system text last.
    if (command == "download")
        return std::string("Usage:\n") + USAGE_DOWNLOAD + DOWNLOAD + END_OF_OPTIONS + EXIT_STATUS + help_system_text();
    // The only branch that leaves out help_system_text().
    if (command == "check")
        return std::string("Usage:\n") + USAGE_CHECK + CHECK + END_OF_OPTIONS + EXIT_STATUS;
    // Neither shared paragraph applies: ports takes no words after its options, and EXIT_STATUS
    // does not speak of it.
    if (command == "ports")
        return std::string("Usage:\n") + USAGE_PORTS + PORTS + help_system_text();
    // EXIT_STATUS is left out as it has no entry for history; the one special status, that of
    // --sync, stands in HISTORY itself.
    if (command == "history")
        return std::string("Usage:\n") + USAGE_HISTORY + HISTORY + help_system_text();
    // Both forms take a folder, so the paragraph on "--" applies, and EXIT_STATUS has entries for
    // make and for verify.
    if (command == "release")
        return std::string("Usage:\n") + USAGE_RELEASE + RELEASE + END_OF_OPTIONS + EXIT_STATUS + help_system_text();
    // The whole help is built from the blocks and not from the texts of the single commands, which
    // would repeat "Usage:", the shared paragraphs and the system text for each. All usage lines
    // come first, then the descriptions in the same order. A new command needs both its blocks
    // added here as well as a branch of its own.
    return std::string(HEAD) + "\nUsage:\n" + USAGE_DOWNLOAD + USAGE_CHECK + USAGE_PORTS + USAGE_HISTORY +
           USAGE_RELEASE + USAGE_REST + DOWNLOAD + CHECK + PORTS + HISTORY + RELEASE + END_OF_OPTIONS + EXIT_STATUS +
           help_system_text();
}

}  // namespace cli
