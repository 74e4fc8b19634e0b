// Common main for the test programs. Death tests re-run the program in a
// fresh process, which stays sound while a simulated machine's thread runs.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
