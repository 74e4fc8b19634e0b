// Common main for the test programs. Death tests re-run the program in a
// fresh process, which stays sound while a simulated machine's thread runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

namespace {

// Qt needs no screen and wants a private runtime directory; programs that the
// tests start inherit both.
void prepare_environment()
{
#ifdef _WIN32
    // The Windows test programs have no Qt.
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/tervak-test-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    prepare_environment();
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
