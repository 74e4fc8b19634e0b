// A private working directory for a fuzz target, removed when it exits.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string& Fuzz_workdir_path()
{
    static std::string path;
    return path;
}

// Creates tervak-fuzz-<name>-XXXXXX in /dev/shm (memory: the targets write
// and remove files for every input, which on a disk file system costs more
// than the input itself) or, without it, in /tmp; enters it when `enter` is
// set, and returns its path.
inline std::string Fuzz_workdir(const char* name, bool enter)
{
    const char* base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tervak-fuzz-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || (enter && chdir(pattern.c_str()) != 0)) {
        std::perror("fuzz working directory");
        std::abort();
    }
    Fuzz_workdir_path() = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(Fuzz_workdir_path(), ignored);
    });
    return pattern;
}
