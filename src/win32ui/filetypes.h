// The program's file-type keys under the per-user classes root,
// HKEY_CURRENT_USER\Software\Classes. Failures are ignored: the program runs
// on either way.
#pragma once

#include <string>

// The classes root, below HKEY_CURRENT_USER.
constexpr const wchar_t* kClassesRoot = L"Software\\Classes";

// "Tervak.Application\DefaultIcon" gets `module_path` as its default value.
void RegisterFileTypes(const std::wstring& module_path);
// Deletes "DefaultIcon" under "Tervak.Application" and under
// "Tervak.Document.1" (each key created first if missing, so an empty
// "Tervak.Document.1" may stay behind), then "Tervak.Application".
void UnregisterFileTypes();
// The full path of the running program.
std::wstring ModulePath();
