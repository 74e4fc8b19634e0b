// A broken invariant in a fuzz target: says which (with its context, if
// any) and aborts, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fuzz_fail(const char* what, const std::string& context = {})
{
    if (context.empty())
        std::fprintf(stderr, "invariant broken: %s\n", what);
    else
        std::fprintf(stderr, "invariant broken (%s): %s\n", context.c_str(), what);
    std::abort();
}

inline void fuzz_check(bool ok, const char* what, const std::string& context = {})
{
    if (!ok)
        fuzz_fail(what, context);
}
