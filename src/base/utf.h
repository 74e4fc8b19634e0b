// Conversions between the UTF-8 texts of the rest of the system and the
// UTF-16 of the wide Win32 calls. Malformed input is replaced, never refused.
#pragma once

#include <string>

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
