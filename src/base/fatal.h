// Fatal assertions: conditions that a correct system cannot reach.
// A failed assertion prints the expression text, the module and the source
// line on standard error and ends the process at once with status 3.
#pragma once

[[noreturn]] void Fatal_fail(const char* text, const char* module, int line);

// A function to run before a fatal assertion ends the process, from the
// layers above (the serial channel lowers RTS on its ports with it, so
// that the bus is not left jammed); null for none.
void Fatal_setlastcall(void (*last)());

// TV_ASSERT(module, cond): reports the condition as written in the source.
#define TV_ASSERT(module, cond) \
    do { if (!(cond)) Fatal_fail(#cond, module, __LINE__); } while (0)

// TV_ASSERT_TEXT(module, cond, text): reports `text` instead, for checks
// whose reported wording differs from the C++ expression that tests them.
#define TV_ASSERT_TEXT(module, cond, text) \
    do { if (!(cond)) Fatal_fail(text, module, __LINE__); } while (0)
