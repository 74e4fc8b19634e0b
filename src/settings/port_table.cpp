#include "settings/port_table.h"

#include <ini.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/uart.h"  // the direction modes' names

namespace {

// Lines as inih would take them, shaped the way QSettings reads the file:
// leading blanks dropped (QSettings knows no continuation lines), NUL bytes
// dropped, and a line that does not fit inih's line buffer dropped whole
// rather than cut, so that no cut-off path is ever taken for the real one.
struct LineSource {
    std::FILE* file = nullptr;
    int line = 0;
    std::vector<int> too_long;  // line numbers
};

char* read_line(char* out, int size, void* stream)
{
    auto* source = static_cast<LineSource*>(stream);
    int used = 0;
    bool any = false;
    bool overflow = false;
    bool leading = true;
    for (;;) {
        const int ch = std::getc(source->file);
        if (ch == EOF)
            break;
        any = true;
        if (ch == '\n')
            break;
        if (ch == '\0' || (leading && (ch == ' ' || ch == '\t')))
            continue;
        leading = false;
        if (used < size - 2)
            out[used++] = static_cast<char>(ch);
        else
            overflow = true;
    }
    if (!any)
        return nullptr;
    ++source->line;
    if (overflow) {
        source->too_long.push_back(source->line);
        used = 0;
    }
    // A ':' before the first '=' is part of a key for QSettings, while inih
    // would split there; no key of the table has one.
    const char* colon = static_cast<const char*>(std::memchr(out, ':', static_cast<size_t>(used)));
    const char* equals = static_cast<const char*>(std::memchr(out, '=', static_cast<size_t>(used)));
    if (colon != nullptr && (equals == nullptr || colon < equals) && out[0] != '[')
        used = 0;
    out[used] = '\n';
    out[used + 1] = '\0';
    return out;
}

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

void append_utf8(std::string* out, unsigned long code)
{
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | code >> 6));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | code >> 12));
        out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18 & 0x07)));
        out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A key as QSettings writes it: %XX stands for a byte it escaped.
std::string decode_key(const char* name)
{
    std::string key;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            key.push_back(static_cast<char>(hex_value(p[1]) << 4 | hex_value(p[2])));
            p += 2;
        } else {
            key.push_back(*p);
        }
    }
    return key;
}

struct Reading {
    PortTable* table;
    LineSource* source;
};

// "COM1".."COM8", with or without ".direction": the port index and which field.
bool table_key(const std::string& key, int* port, bool* direction)
{
    if (key.size() < 4 || key.compare(0, 3, "COM") != 0 || key[3] < '1' || key[3] > '8')
        return false;
    *port = key[3] - '1';
    if (key.size() == 4) {
        *direction = false;
        return true;
    }
    *direction = true;
    return key.compare(4, std::string::npos, ".direction") == 0;
}

// A stored number as the settings store reads it: decimal 0..4294967295, or
// a negative 32-bit value; false for anything else.
bool store_number(const std::string& text, uint32_t* out)
{
    if (text.empty() || text.size() > 11)
        return false;
    const bool negative = text[0] == '-';
    if (text.size() == (negative ? 1u : 0u))
        return false;
    long long value = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (negative ? value > 2147483648LL : value > 4294967295LL)
        return false;
    *out = static_cast<uint32_t>(negative ? -value : value);
    return true;
}

// [General] RequireRelease: the user's own value of the release policy.
void read_policy(Reading* reading, const std::string& key, const char* value)
{
    if (key != "RequireRelease")
        return;
    std::string text;
    uint32_t number = 0;
    if (!Porttable_decode(value, &text) || !store_number(text, &number)) {
        reading->table->warnings.push_back("line " + std::to_string(reading->source->line) +
                                           ": RequireRelease is not a number: " + value);
        number = 0;
    }
    reading->table->require_release = number != 0;
}

int handle(void* user, const char* section, const char* name, const char* value)
{
    auto* reading = static_cast<Reading*>(user);
    // Keys before the first section are [General] to QSettings too.
    if (section[0] == '\0' || std::strcmp(section, "General") == 0) {
        read_policy(reading, decode_key(name), value);
        return 1;
    }
    if (std::strcmp(section, "Ports") != 0)
        return 1;
    const std::string key = decode_key(name);
    int port = 0;
    bool direction = false;
    if (!table_key(key, &port, &direction))
        return 1;
    std::string text;
    if (!Porttable_decode(value, &text)) {
        reading->table->warnings.push_back("line " + std::to_string(reading->source->line) + ": " +
                                           key + " cannot be read: " + value);
        text.clear();
    } else if (direction && !text.empty() && Uart_parsedirection(text.c_str()) < 0) {
        reading->table->warnings.push_back("line " + std::to_string(reading->source->line) + ": " +
                                           key + " is no direction mode (auto, kernel, rts, none): " +
                                           text);
        text.clear();
    }
    // A later line for the same key wins, as in QSettings.
    PortEntry& entry = reading->table->port[port];
    (direction ? entry.direction : entry.path) = text;
    return 1;
}

}  // namespace

bool Porttable_decode(const std::string& raw, std::string* text)
{
    std::string out;
    bool quoted = false;
    size_t i = 0;
    while (i < raw.size()) {
        const char ch = raw[i++];
        if (ch == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && ch == ';')
            break;  // a comment
        if (!quoted && ch == ',')
            return false;  // QSettings reads a list
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        if (i == raw.size())
            return false;  // continued on the next line
        const char esc = raw[i++];
        switch (esc) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '"': case '\'': case '\\': case '?': out.push_back(esc); break;
        case 'x': {
            unsigned long code = 0;
            int digits = 0;
            while (i < raw.size() && hex_value(raw[i]) >= 0 && digits < 6) {
                code = code << 4 | static_cast<unsigned long>(hex_value(raw[i++]));
                ++digits;
            }
            if (digits == 0 || code > 0x10FFFF)
                return false;
            append_utf8(&out, code);
            break;
        }
        default:
            if (esc >= '0' && esc <= '7') {
                unsigned long code = static_cast<unsigned long>(esc - '0');
                for (int digits = 1; digits < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++digits)
                    code = code << 3 | static_cast<unsigned long>(raw[i++] - '0');
                append_utf8(&out, code);
            }
            // QSettings drops any other escaped character.
            break;
        }
    }
    if (quoted)
        return false;  // unterminated: cut by inih at " ;", or malformed
    if (out.rfind("@@", 0) == 0) {
        out.erase(0, 1);
    } else if (!out.empty() && out[0] == '@' && out.back() == ')' && out.find('(') != std::string::npos) {
        return false;  // a typed value: @Variant(...), @ByteArray(...) ...
    }
    // The channel takes a C string: a NUL written as an escape ends the path.
    *text = out.substr(0, out.find('\0'));
    return true;
}

std::string Porttable_file()
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] == '\0')
            return {};
        base = std::string(home) + "/.config";
    }
    return base + "/Velmora/Download.conf";
}

bool Porttable_read(const std::string& file, PortTable* table)
{
    *table = PortTable{};
    LineSource source;
    source.file = std::fopen(file.c_str(), "re");
    if (source.file == nullptr)
        return false;
    Reading reading{table, &source};
    ini_parse_stream(read_line, &source, handle, &reading);
    const bool read_error = std::ferror(source.file) != 0;
    std::fclose(source.file);
    for (int line : source.too_long)
        table->warnings.push_back("line " + std::to_string(line) + ": longer than " +
                                  std::to_string(INI_MAX_LINE - 2) + " characters, not read");
    return !read_error;
}

PortTable Porttable_load()
{
    PortTable table;
    const std::string file = Porttable_file();
    if (!file.empty())
        Porttable_read(file, &table);
    return table;
}
