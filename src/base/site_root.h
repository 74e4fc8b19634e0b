// Where the administrator's files are. A shipped program always uses the
// system's own places (/etc, /usr/share, %ProgramData%, HKLM). Only a build
// configured with -DTERVAK_TEST_SITE_ROOT=ON, the test build, moves them
// under the folder named by the environment variable TERVAK_TEST_SITE_ROOT,
// so that a test can make a site of its own, owned by root, without writing
// to /etc; no shipped program reads that variable.
#pragma once

#include <string>

// The test build's site folder, or nullptr (always in a shipped build, and
// in the test build while the variable is unset or empty).
const char* Site_testroot();

// `absolute` ("/etc/tervak/keys") as the program must use it: unchanged in
// a shipped build, under the test root in the test build.
std::string Site_path(const std::string& absolute);
