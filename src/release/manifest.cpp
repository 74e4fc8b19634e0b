/*
 * Turns the text of a release manifest into a Manifest and back, and holds the rules for names,
 * versions, machine types and unit file names. read_manifest refuses unfit sizes and encodings,
 * then takes one line at a time: the format line first, then keyword lines, each value checked by
 * its own rule. The first bad line ends the read and is named by its number. write_manifest puts
 * the fields out in a fixed order and checks nothing, so its caller must have valid values.
 * unit_station ties a file name in any case to its station.
 */
#include "release/manifest.h"

#include <algorithm>
#include <string_view>

#include "texts/texts.h"

namespace release {

namespace {

bool is_hex64(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Part of a damaged line as an error message may quote it: printable
// ASCII, anything else as '?', at most 40 characters.
std::string shown(std::string_view text)
{
    // Cutting comes first, so a very long line costs no more than 40 characters. Bytes from 0x80
    // up become '?' whether char is signed (then they are below ' ') or unsigned (then they are
    // above 0x7F).
    std::string out(text.substr(0, 40));
    for (char& c : out)
        if (c < ' ' || c >= 0x7F)
            c = '?';
    return out;
}

// Well-formed UTF-8 without control characters (C0, DEL, C1), overlong
// forms, surrogates or code points above U+10FFFF.
bool clean_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        // `n` is the number of bytes that follow the lead byte, `cp` the code point gathered so
        // far.
        size_t n = 0;
        uint32_t cp = 0;
        // Starting at C2 shuts out C0 and C1, which could begin nothing but overlong forms of
        // ASCII; a stray continuation byte (80..BF) matches no branch and is refused too.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its `n` followers must all be there. If the text ends in E2 82, two
        // bytes are left and `n` is 2, so it is refused before the loop would read past the end.
        if (text.size() - i <= n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each follower adds six bits: E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
            cp = cp << 6 | (cc & 0x3F);
        }
        // The lead byte alone does not rule these out. E0 80 AF gives 0x2F, an overlong form; F4
        // 90 80 80 gives 0x110000, too high; ED A0 80 gives the surrogate 0xD800; C2 85 gives the
        // control character 0x85.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
            return false;
        i += n + 1;
    }
    return true;
}

// Text shown to people: clean UTF-8, no space at either end, 1..`max` bytes.
bool valid_text(const std::string& value, size_t max, const char* what, std::string* error)
{
    // The limit counts bytes, not characters, so a name with accented letters may hold fewer
    // characters than `max`.
    if (value.empty() || value.size() > max) {
        *error = std::string(what) + " must have 1 to " + std::to_string(max) + " bytes";
        return false;
    }
    if (!clean_utf8(value)) {
        *error = std::string(what) + " must be UTF-8 text without control characters";
        return false;
    }
    if (value.front() == ' ' || value.back() == ' ') {
        *error = std::string(what) + " must not begin or end with a space";
        return false;
    }
    return true;
}

// A word: printable ASCII without spaces, 1..`max` characters.
bool valid_word(const std::string& value, size_t max, const char* what, std::string* error)
{
    // Both bounds are needed: bytes from 0x80 up fail the first where char is signed and the
    // second where it is not.
    if (value.empty() || value.size() > max ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
        *error = std::string(what) + " must be 1 to " + std::to_string(max) +
                 " printable ASCII characters without spaces";
        return false;
    }
    return true;
}

// "48213" -> 48213: decimal digits, no leading zero, at most UNIT_FILE_MAX.
bool parse_size(std::string_view text, uint64_t* out)
{
    // Twelve digits make at most 999999999999, so the sum below cannot overflow before it is
    // compared with UNIT_FILE_MAX. "0" passes, "00" and "07" do not.
    if (text.empty() || text.size() > 12 || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UNIT_FILE_MAX)
        return false;
    *out = value;
    return true;
}

// "unit FILE SIZE SHA256": the three fields of a unit line.
bool parse_unit(std::string_view value, ManifestUnit* unit, std::string* error)
{
    // In "RAX.HEX 48213 HASH" the spaces are at 7 and 13, so the size is the 5 characters from 8
    // and the hash starts at 14. A doubled space makes a third one, which is refused.
    const size_t a = value.find(' ');
    const size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
    if (b == std::string_view::npos || value.find(' ', b + 1) != std::string_view::npos) {
        *error = "a unit line is \"unit FILE SIZE SHA256\", one space apart";
        return false;
    }
    unit->file = std::string(value.substr(0, a));
    // Checked before the other fields, because their messages quote the file name as it stands;
    // from here on it is one of the known names, in whatever case the manifest has it.
    if (unit_station(unit->file) < 0) {
        // Appended, not "..." + std::string: GCC 12 warns (-Wrestrict) of the latter at -O2.
        error->assign(1, '"').append(shown(unit->file)).append("\" is not a unit file (RAX.HEX, SEV.HEX, TOL.HEX, VIK.HEX, ZUN.HEX)");
        return false;
    }
    if (!parse_size(value.substr(a + 1, b - a - 1), &unit->size)) {
        *error = "the size of " + unit->file + " must be a number of bytes from 0 to " +
                 std::to_string(UNIT_FILE_MAX) + ", without leading zeros";
        return false;
    }
    const std::string_view hash = value.substr(b + 1);
    if (!is_hex64(hash)) {
        *error = "the SHA-256 of " + unit->file + " must be 64 hex digits";
        return false;
    }
    // Either case is accepted in the file, but lower case is what is kept, so that hashes can be
    // compared as plain strings.
    unit->sha256 = lower(hash);
    return true;
}

}  // namespace

// Returns the first such code point, or 0 if there is none. It looks at raw bytes and so can be
// used on text not yet known to be UTF-8; in well-formed text E2 is always a lead byte, so a match
// cannot straddle two characters.
uint32_t bidi_control(std::string_view text)
{
    // U+202A..U+202E are E2 80 AA..AE in UTF-8, U+2066..U+2069 E2 81 A6..A9.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) != 0xE2)
            continue;
        const auto b = static_cast<unsigned char>(text[i + 1]), c = static_cast<unsigned char>(text[i + 2]);
        // The last byte gives the low six bits and the middle one the block: E2 80 AE is 0x2000 +
        // 0x2E = U+202E, E2 81 A6 is 0x2000 + 0x40 + 0x26 = U+2066.
        if ((b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9))
            return 0x2000u + (b == 0x80 ? 0x00u : 0x40u) + (c & 0x3Fu);
    }
    return 0;
}

std::string code_point_name(uint32_t code_point)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text = "U+";
    // Four digits, highest first: 0x202E gives 2, 0, 2, E. That covers what bidi_control returns;
    // bits above the low 16 would be dropped.
    for (int shift = 12; shift >= 0; shift -= 4)
        text += HEX[(code_point >> shift) & 15];
    return text;
}

int unit_station(const std::string& file)
{
    for (const texts::UnitInfo& unit : texts::UNITS) {
        const std::string_view name = unit.filename;
        // The sizes are compared first, since std::equal takes the length from `file` and would
        // otherwise run past a shorter name.
        if (file.size() == name.size() &&
            std::equal(file.begin(), file.end(), name.begin(), [](char a, char b) {
                // Just the given name is folded to upper case, so the names in texts::UNITS must
                // be in upper case to match.
                return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
            }))
            return unit.station;
    }
    return -1;
}

// Key files are held to this rule as well: load_key in keyring.cpp puts their names through it.
bool valid_name(const std::string& value, std::string* error)
{
    return valid_text(value, NAME_MAX_BYTES, "the release's name", error);
}

bool valid_version(const std::string& value, std::string* error)
{
    return valid_word(value, VERSION_MAX, "the version", error);
}

// An empty value is refused, so a manifest either leaves the line out or gives at least one
// character.
bool valid_machine_type(const std::string& value, std::string* error)
{
    return valid_word(value, MACHINE_TYPE_MAX, "the machine type", error);
}

// On false `manifest` may be partly filled, because values are stored before their check is looked
// at; use it after true alone.
bool read_manifest(std::span<const uint8_t> bytes, Manifest* manifest, std::string* error)
{
    *manifest = Manifest{};
    if (bytes.empty()) {
        *error = "empty";
        return false;
    }
    if (bytes.size() > MANIFEST_MAX) {
        *error = "longer than " + std::to_string(MANIFEST_MAX) + " bytes";
        return false;
    }
    // Notepad's "Unicode": a byte order mark, or ASCII with every other byte zero.
    const bool utf16 = bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                             (bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                                             (bytes[0] != 0 && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] != 0));
    // Told apart before parsing, so that the message names the encoding and not a format line that
    // looks right in an editor.
    if (utf16) {
        *error = "saved as UTF-16: save it as UTF-8";
        return false;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool format_seen = false, name_seen = false, version_seen = false, type_seen = false,
         key_seen = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole and leaves `text` empty, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Takes off one '\r', so that Windows line ends pass; another one left in the line is
        // refused below.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string where = "line " + std::to_string(number) + ": ";
        // Comments too: the file is read by people, who must see what it says.
        if (const uint32_t bidi = bidi_control(line)) {
            *error = where + "a bidirectional control character (" + code_point_name(bidi) +
                     "), which makes a name show other than it is";
            return false;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
            *error = where + "a control character";
            return false;
        }
        // Blank lines and comments were skipped above, so they may stand before the format line;
        // keyword lines may not.
        if (!format_seen) {
            if (line != MANIFEST_FORMAT) {
                *error = where + "the first line must be \"" + MANIFEST_FORMAT + "\"";
                return false;
            }
            format_seen = true;
            continue;
        }
        const size_t space = line.find(' ');
        const std::string_view keyword = line.substr(0, space);
        // The value is everything after the first space, so a name may contain spaces, while a
        // second space right after "name" becomes a leading one and is refused. A keyword alone
        // gets an empty value.
        const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        std::string why;
        // Comes first in each && below, so a repeated line is reported as such, whatever its
        // value.
        auto once = [&](bool* seen) {
            if (*seen) {
                why = std::string(keyword) + " is given twice";
                return false;
            }
            *seen = true;
            return true;
        };
        bool ok = true;
        if (keyword == "name") {
            ok = once(&name_seen) && valid_name(value, &why);
            manifest->name = value;
        } else if (keyword == "version") {
            ok = once(&version_seen) && valid_version(value, &why);
            manifest->version = value;
        } else if (keyword == "machine-type") {
            ok = once(&type_seen) && valid_machine_type(value, &why);
            manifest->machine_type = value;
        } else if (keyword == "key") {
            ok = once(&key_seen);
            if (ok && !is_hex64(value)) {
                why = "the key's fingerprint must be 64 hex digits";
                ok = false;
            }
            // Kept in lower case, the form of the keyring's fingerprints, which find_key compares
            // character by character.
            manifest->key = lower(value);
        } else if (keyword == "unit") {
            ManifestUnit unit;
            ok = parse_unit(value, &unit, &why);
            // Compared by station and not by spelling, so RAX.HEX and rax.hex count as the same
            // unit.
            if (ok && std::any_of(manifest->units.begin(), manifest->units.end(), [&](const ManifestUnit& u) {
                    return unit_station(u.file) == unit_station(unit.file);
                })) {
                why = unit.file + " is named twice";
                ok = false;
            }
            if (ok)
                manifest->units.push_back(unit);
        } else {
            why = "unknown keyword \"" + shown(keyword) + "\"";
            ok = false;
        }
        if (!ok) {
            *error = where + why;
            return false;
        }
    }
    // Reports the first required line that is lacking. The machine type and the key may be left
    // out, and one unit line is enough.
    if (!format_seen)
        *error = std::string("no \"") + MANIFEST_FORMAT + "\" line";
    else if (!name_seen)
        *error = "no name line";
    else if (!version_seen)
        *error = "no version line";
    else if (manifest->units.empty())
        *error = "no unit line";
    else
        return true;
    return false;
}

// The values go out as they are: a newline inside one would start a new line of the manifest, and
// a bad value would make read_manifest refuse the result.
std::string write_manifest(const Manifest& manifest)
{
    std::string text = std::string(MANIFEST_FORMAT) + "\n";
    text += "name " + manifest.name + "\n";
    text += "version " + manifest.version + "\n";
    // Left out when empty, since read_manifest refuses the keyword with no value; the key below
    // likewise.
    if (!manifest.machine_type.empty())
        text += "machine-type " + manifest.machine_type + "\n";
    if (!manifest.key.empty())
        text += "key " + manifest.key + "\n";
    for (const ManifestUnit& unit : manifest.units)
        text += "unit " + unit.file + " " + std::to_string(unit.size) + " " + unit.sha256 + "\n";
    return text;
}

}  // namespace release
