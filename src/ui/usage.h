// What "tervak --version" and "tervak --help" print. Plain C++, so that
// both are answered before any window library is started.
#pragma once

// "tervak 2.6.0\n"
const char* VersionText();
// The arguments, the firmware folder and where the settings live.
const char* HelpText();
