#include "release/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace release {

namespace fs = std::filesystem;

bool read_bounded(const fs::path& file, uint64_t max, Bytes* bytes, std::string* error)
{
    bytes->clear();
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        *error = "is a folder";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        if (bytes->size() + static_cast<uint64_t>(n) > max) {
            *error = "longer than " + std::to_string(max) + " bytes";
            bytes->clear();
            return false;
        }
        bytes->insert(bytes->end(), block, block + n);
    }
    if (in.bad()) {
        *error = "cannot be read";
        bytes->clear();
        return false;
    }
    return true;
}

bool write_whole(const fs::path& file, const std::string& text, std::string* error)
{
    fs::path temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            *error = "cannot be written: " + std::string(std::strerror(errno));
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            *error = "cannot be written: " + std::string(std::strerror(errno));
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        *error = "cannot be written: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace release
