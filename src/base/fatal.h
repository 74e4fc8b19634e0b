// Fatal assertions: conditions that a correct system cannot reach.
// A failed assertion prints the expression text, the module and the source
// line on standard error and ends the process at once with status 3.
#pragma once

[[noreturn]] void Fatal_fail(const char* text, const char* module, int line);

// TV_ASSERT(module, cond): reports the condition as written in the source.
#define TV_ASSERT(module, cond) \
    do { if (!(cond)) Fatal_fail(#cond, module, __LINE__); } while (0)

// TV_ASSERT_TEXT(module, cond, text): reports `text` instead, for checks
// whose reported wording differs from the C++ expression that tests them.
#define TV_ASSERT_TEXT(module, cond, text) \
    do { if (!(cond)) Fatal_fail(text, module, __LINE__); } while (0)
