#include "run/units.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "loader/preflight.h"
#include "texts/texts.h"

namespace run {

namespace {

std::string join_path(const std::string& dir, const char* name)
{
    if (dir.empty() || dir == ".")
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Why the file `path` cannot be read ("" when it can).
std::string unreadable(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::strerror(errno);
    std::fclose(file);
    return {};
}

// Why `dir` cannot be used as the folder of the unit files ("" when it can).
std::string unusable_dir(const std::string& dir)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(dir, ec);
    if (ec)
        return ec.message();
    return std::filesystem::is_directory(st) ? std::string() : std::strerror(ENOTDIR);
}

// Whether the unit's file is in `dir` to be read, its name in any case.
// Names that differ only in case count as present: the check before the
// port opens refuses them, naming each.
std::string missing_in(const std::string& dir, int station)
{
    const char* filename = texts::UNITS[station].filename;
    const std::vector<std::string> names = Preflight_find(dir, filename);
    if (names.empty())
        return std::strerror(ENOENT);
    return names.size() == 1 ? unreadable(join_path(dir, names.front().c_str())) : std::string();
}

}  // namespace

std::string Run_pickunits(const std::string& dir, const std::vector<int>& named,
                          const std::map<int, std::string>& paths, bool erase, std::vector<int>* stations)
{
    if (const std::string why = unusable_dir(dir); !why.empty())
        return "cannot use the directory " + dir + ": " + why;
    if (!named.empty()) {
        for (int station : named) {
            const char* name = texts::UNITS[station].name;
            if (const auto given = paths.find(station); given != paths.end()) {
                if (const std::string why = unreadable(given->second); !why.empty())
                    return std::string(name) + "=" + given->second + " cannot be read: " + why;
                continue;
            }
            if (const std::string why = missing_in(dir, station); !why.empty())
                return std::string(name) + " is named but " + join_path(dir, texts::UNITS[station].filename) +
                       " cannot be read: " + why;
        }
        *stations = named;
        return {};
    }
    for (const texts::UnitInfo& unit : texts::UNITS)
        if (missing_in(dir, unit.station).empty())
            stations->push_back(unit.station);
    if (stations->empty() && !erase)
        return "nothing to do: no RAX.HEX, SEV.HEX, TOL.HEX, VIK.HEX or ZUN.HEX in " + dir +
               ", and no --erase-eeprom";
    return {};
}

}  // namespace run
