// The site's settings on Linux, read with inih from the computer's and the
// user's Download.conf, values decoded as QSettings writes them.
#include "settings/site.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/site_root.h"
#include "settings/port_table.h"

namespace {

std::string lower(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

struct Reading {
    SiteSettings* site;
    const std::string* file;
    bool computer;  // a computer-wide file, not the user's
};

// "1"/"true" or "0"/"false" in any case; false for anything else.
bool read_switch(const std::string& text, bool* on)
{
    const std::string word = lower(text);
    if (word == "1" || word == "true")
        *on = true;
    else if (word == "0" || word == "false")
        *on = false;
    else
        return false;
    return true;
}

int handle(void* user, const char* section, const char* name, const char* value)
{
    auto* reading = static_cast<Reading*>(user);
    SiteSettings& site = *reading->site;
    const std::string s = section, key = name;
    // EraseEepromAtStart and MachineType are the computer's alone: a user's
    // value is not read.
    const bool computers = key == "EraseEepromAtStart" || key == "MachineType";
    const bool general = s == "General" && (key == "MachineRequired" || key == "RequireRelease" ||
                                            (computers && reading->computer));
    const bool record = s == "Record" && (key == "Connection" || key == "Credentials" || key == "Timeout");
    if (!general && !record)
        return 1;
    const std::string where = *reading->file + ": " + (general ? key : s + "/" + key);
    // An unquoted ';' begins a comment for QSettings: a connection string
    // would be cut short there, so it is refused rather than used in part.
    bool quoted = false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '\\' && p[1] != '\0')
            ++p;
        else if (*p == ';' && !quoted) {
            site.warnings.push_back(where + " is not used: a value holding ';' needs double quotes");
            return 1;
        }
    }
    std::string text;
    if (!Porttable_decode(value, &text)) {
        site.warnings.push_back(where + " cannot be read (a value holding ';' or ',' needs double quotes)");
        return 1;
    }
    if (general && key == "MachineType") {
        site.machine_type = text;
    } else if (general) {
        bool on = false;
        if (!read_switch(text, &on))
            site.warnings.push_back(where + " is neither 1 nor 0: " + text);
        else if (key == "EraseEepromAtStart")
            site.erase_eeprom_at_start = on;
        else if (on && key == "RequireRelease")
            site.require_release = true;
        else if (on)
            site.machine_required = true;
    } else if (key == "Connection") {
        site.record.connection = text;
    } else if (key == "Credentials") {
        site.record.credentials = text;
    } else {
        char* end = nullptr;
        const long seconds = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || seconds < 1 || seconds > record::SHARED_TIMEOUT_MAX)
            site.warnings.push_back(where + " is no number of seconds from 1 to 300: " + text);
        else
            site.record.timeout = static_cast<int>(seconds);
    }
    return 1;
}

void read_file(const std::string& file, bool computer, SiteSettings* site)
{
    Reading reading{site, &file, computer};
    std::FILE* stream = std::fopen(file.c_str(), "re");
    if (stream == nullptr)
        return;
    ini_parse_file(stream, handle, &reading);
    std::fclose(stream);
}

}  // namespace

SiteSettings Site_load()
{
    SiteSettings site;
    // The computer's files, the least important first, so that the first
    // directory of $XDG_CONFIG_DIRS wins among them.
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : Site_path("/etc/xdg");
    std::vector<std::string> files;
    for (size_t at = 0; at <= list.size();) {
        const size_t colon = std::min(list.find(':', at), list.size());
        const std::string dir = list.substr(at, colon - at);
        if (!dir.empty() && dir[0] == '/')
            files.insert(files.begin(), dir + "/Velmora/Download.conf");
        at = colon + 1;
    }
    // The system's own file is read whatever the environment says, and last
    // of them, so that a user's XDG_CONFIG_DIRS can neither leave out nor
    // outvote what the administrator set there.
    const std::string system_file = Site_path("/etc/xdg/Velmora/Download.conf");
    files.erase(std::remove(files.begin(), files.end(), system_file), files.end());
    files.push_back(system_file);
    for (const std::string& file : files)
        read_file(file, true, &site);
    // The user's file last; a "0" there leaves a computer's "1" as it is
    // (RequireRelease, MachineRequired).
    const std::string file = Porttable_file();
    if (!file.empty())
        read_file(file, false, &site);
    return site;
}
