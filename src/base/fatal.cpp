/*
 * Prints the failed check, then runs the registered last call, if there is one, and ends the
 * process without running exit handlers or destructors.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*last_call)() = nullptr;

}  // namespace

void Fatal_setlastcall(void (*last)())
{
    last_call = last;
}

void Fatal_fail(const char* text, const char* module, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, module %s, line %d\n", text, module, line);
    std::fflush(stderr);
    if (void (*last)() = last_call) {
        last_call = nullptr;  // once, even if it fails in turn
        last();
    }
    std::_Exit(3);
}
