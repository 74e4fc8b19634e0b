/*
 * Builds the ODBC connection string from the site's setting and an optional credentials file. The
 * setting is first searched for passwords and rejected if it holds one; then the file is checked,
 * read and parsed line by line, each pair being appended as an attribute. Password values met on
 * the way are collected in a list, which without_secrets later uses to mask them in messages.
 */
#include "record/shared_config.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace record {

namespace {

// The reader is asked for one byte more than this, so a file that is too large can be told from
// one of exactly 64 KB.
constexpr size_t CREDENTIALS_MAX = 64 * 1024;

// "\r" counts as blank so that files with Windows line ends parse alike. Text of blanks only gives
// "".
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed: toupper is undefined for negative values, which a
    // non-ASCII char may have.
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// Keys whose values are secrets: a password by any name, or driver options
// that carry one (psqlODBC's pqopt={password=... sslpassword=...}).
bool secret_key(const std::string& key, const std::string& value = {})
{
    // "PWD" must be the whole key, while "PASSWORD" and "SECRET" count anywhere in it, so
    // "sslpassword" is caught too.
    const std::string up = upper(key);
    if (up == "PWD" || up.find("PASSWORD") != std::string::npos || up.find("SECRET") != std::string::npos)
        return true;
    // An option inside the value set to something: "password=", "sslpassword =".
    const std::string options = upper(value);
    for (const char* name : {"PASSWORD", "PASSFILE"})
        for (size_t at = options.find(name); at != std::string::npos; at = options.find(name, at + 1)) {
            // A name not followed by "=" does not end the search: in "password_mode=1 password=x"
            // the first hit is passed over and the second one counts.
            const size_t next = options.find_first_not_of(" \t", at + std::char_traits<char>::length(name));
            if (next != std::string::npos && options[next] == '=')
                return true;
        }
    return false;
}

// The keys of a connection string and their values: "A=1;B={x;y};C=2"
// gives A 1, B x;y, C 2.
std::vector<std::pair<std::string, std::string>> connection_keys(const std::string& connection)
{
    std::vector<std::pair<std::string, std::string>> keys;
    size_t at = 0;
    while (at < connection.size()) {
        const size_t equals = connection.find('=', at);
        const size_t semicolon = connection.find(';', at);
        // A piece without "=" before its semicolon is skipped: "A;B=2" gives only B. If no
        // semicolon follows either, the rest is dropped.
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            if (semicolon == std::string::npos)
                break;
            at = semicolon + 1;
            continue;
        }
        const std::string key = trimmed(connection.substr(at, equals - at));
        at = equals + 1;
        // Marks the value's start before any brace, so a braced value is returned with its braces
        // and doubled "}}" as written.
        const size_t value_at = at;
        if (at < connection.size() && connection[at] == '{') {
            // A braced value runs to its closing brace; "}}" stands for "}".
            for (++at; at < connection.size(); ++at) {
                if (connection[at] == '}') {
                    if (at + 1 < connection.size() && connection[at + 1] == '}')
                        ++at;
                    else
                        break;
                }
            }
        }
        // After a braced value, at stands on the closing brace, so semicolons inside the braces
        // are not taken for the end.
        const size_t end = connection.find(';', at);
        keys.emplace_back(key, connection.substr(value_at, (end == std::string::npos ? connection.size() : end) -
                                                                value_at));
        at = end == std::string::npos ? connection.size() : end + 1;
    }
    return keys;
}

// An attribute for the connection string, braced where the value needs it.
std::string attribute(const std::string& key, const std::string& value)
{
    // Without braces a semicolon would end the value early. The value a;b} becomes {a;b}}}: its
    // own brace doubled, then the closing one.
    const bool braces = value.find_first_of(";{}") != std::string::npos ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!braces)
        return key + "=" + value;
    std::string quoted;
    for (char ch : value) {
        quoted += ch;
        if (ch == '}')
            quoted += '}';
    }
    return key + "={" + quoted + "}";
}

}  // namespace

std::string without_secrets(std::string text, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        // An empty secret would match at every position and the loop below would never end.
        if (secret.empty())
            continue;
        // The search resumes after the three asterisks just written; otherwise a secret such as
        // "*" would be found again in its own mask without end.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

bool shared_connection_string(const SharedConfig& config, std::string* connection,
                              std::vector<std::string>* secrets, std::string* error)
{
    // Cleared first, so that no values from an earlier call remain, whichever way this one ends.
    secrets->clear();
    const std::string setting = trimmed(config.connection);
    if (setting.empty()) {
        *error = "no shared record is set up (Record/Connection)";
        return false;
    }
    // Without "=" the setting can only be a DSN name: "plant" becomes "DSN=plant".
    if (setting.find('=') == std::string::npos) {
        *connection = "DSN=" + setting;
    } else {
        for (const auto& [key, value] : connection_keys(setting))
            if (secret_key(key, value)) {
                *error = "the connection setting (Record/Connection) holds a password (" + key +
                         "): it belongs in the DSN or in the credentials file (Record/Credentials), "
                         "which only its owner can read; the shared record is not used";
                return false;
            }
        *connection = setting;
    }
    if (config.credentials.empty())
        return true;

    const std::string& path = config.credentials;
    // The file is judged before it is opened for its content, so a file that others can read is
    // turned down unread.
    if (const std::string problem = credentials_file_problem(path); !problem.empty()) {
        *error = "the credentials file " + path + " is not used: " + problem;
        return false;
    }
    std::string text;
    if (!credentials_file_read(path, CREDENTIALS_MAX + 1, &text, error)) {
        *error = "the credentials file " + path + " cannot be read: " + *error;
        return false;
    }
    if (text.size() > CREDENTIALS_MAX) {
        *error = "the credentials file " + path + " is larger than 64 KB";
        return false;
    }
    size_t at = 0;
    int line_number = 0;
    while (at < text.size()) {
        // When the last line has no newline, find gives npos and min brings it back to the text's
        // size; at then passes the end and the loop stops.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        // Blank and comment lines are counted too, so the number in the message matches what an
        // editor shows.
        ++line_number;
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first "=" divides the line, so "PWD=a=b" gives the value "a=b".
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? "" : trimmed(line.substr(0, equals));
        // Keys are held to letters, digits and underscores because attribute() quotes only the
        // value; a semicolon in a key would start another attribute.
        const bool good_key = !key.empty() && std::all_of(key.begin(), key.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
        });
        if (!good_key) {
            // The line itself is not shown: it may be a password written without its name.
            *error = "the credentials file " + path + " line " + std::to_string(line_number) +
                     " is not NAME=value";
            return false;
        }
        // Blanks around the name and the value are no part of them.
        const std::string value = trimmed(line.substr(equals + 1));
        // Recorded as plain text, before attribute() adds braces. On a later bad line the function
        // returns false with connection partly extended, so callers may use it only after true.
        if (secret_key(key, value))
            secrets->push_back(value);
        *connection += ";" + attribute(key, value);
    }
    return true;
}

}  // namespace record
