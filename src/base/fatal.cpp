#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

void Fatal_fail(const char* text, const char* module, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, module %s, line %d\n", text, module, line);
    std::fflush(stderr);
    std::_Exit(3);
}
