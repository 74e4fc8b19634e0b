// The release manifest: a plain text file, RELEASE.TXT, that names the
// release and, for each unit file, its size and SHA-256. A build server
// writes it with any tool; `tervak-cli release make` writes it too.
//
//   tervak-release 1
//   name Velmora M7 firmware
//   version 4.12
//   machine-type M7
//   key 1f0c...(the signing key's fingerprint, 64 hex digits)
//   unit RAX.HEX 48213 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// The first line gives the format; then one keyword, one space and the
// value per line, in any order. name, version and at least one unit are
// required; machine-type and key may be left out. Blank lines and lines
// starting with '#' are skipped; LF or CRLF line ends. Anything else is an
// error that names its line: an unknown keyword, a keyword given twice, a
// unit given twice or not one of the five, a value out of bounds, a
// bidirectional control character anywhere. A file saved as UTF-16 is
// refused as such.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace release {

constexpr const char* MANIFEST_FILE = "RELEASE.TXT";
constexpr const char* SIGNATURE_FILE = "RELEASE.SIG";
constexpr const char* MANIFEST_FORMAT = "tervak-release 1";
constexpr size_t MANIFEST_MAX = 64 * 1024;
// The largest unit file a manifest may name.
constexpr uint64_t UNIT_FILE_MAX = 64ull * 1024 * 1024;
constexpr size_t NAME_MAX_BYTES = 80;
constexpr size_t VERSION_MAX = 32;
constexpr size_t MACHINE_TYPE_MAX = 32;

struct ManifestUnit {
    std::string file;    // as written: RAX.HEX .. ZUN.HEX in any case
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

struct Manifest {
    std::string name;
    std::string version;
    std::string machine_type;  // "" when not given
    std::string key;           // the signing key's fingerprint, lower-case hex; "" when not given
    std::vector<ManifestUnit> units;  // in the file's order
};

// Reads a manifest; false with a one-line `error` ("line 4: ...").
bool read_manifest(std::span<const uint8_t> text, Manifest* manifest, std::string* error);

// The manifest's text as `release make` writes it (LF line ends).
std::string write_manifest(const Manifest& manifest);

// Whether a value may stand as the release's name, version or machine type;
// false with the reason.
bool valid_name(const std::string& value, std::string* error);
bool valid_version(const std::string& value, std::string* error);
bool valid_machine_type(const std::string& value, std::string* error);

// The unit's station for a unit file name in any case ("rax.hex" -> 0), or -1.
int unit_station(const std::string& file);

// The first bidirectional control character in UTF-8 `text` (U+202A..U+202E,
// U+2066..U+2069), or 0 when there is none. Such a character makes a name
// show other than its bytes read ("FOO\u202EXEH.EXE"), so no name that the
// operator is shown may hold one.
uint32_t bidi_control(std::string_view text);

// "U+202E".
std::string code_point_name(uint32_t code_point);

}  // namespace release
