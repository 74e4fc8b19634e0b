/*
 * Keeps the program's file-type icon keys in the per-user registry and finds the path of the
 * running executable, which serves as the icon value. Each registry key is opened and closed
 * within one call.
 */
#include "win32ui/filetypes.h"

#include <windows.h>

namespace {

std::wstring ClassKey(const wchar_t* name)
{
    return std::wstring(kClassesRoot) + L"\\" + name;
}

// Creates or opens `path` below HKEY_CURRENT_USER; null on failure.
HKEY CreateKey(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void DeleteSubkey(const std::wstring& path, const wchar_t* subkey)
{
    if (HKEY key = CreateKey(path)) {
        RegDeleteKeyW(key, subkey);
        RegCloseKey(key);
    }
}

}  // namespace

void RegisterFileTypes(const std::wstring& module_path)
{
    HKEY key = CreateKey(ClassKey(L"Tervak.Application\\DefaultIcon"));
    if (!key)
        return;
    // The size is in bytes and counts the terminating null: a path of 10 characters gives 22.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module_path.c_str()),
                   static_cast<DWORD>((module_path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void UnregisterFileTypes()
{
    DeleteSubkey(ClassKey(L"Tervak.Application"), L"DefaultIcon");
    DeleteSubkey(ClassKey(L"Tervak.Document.1"), L"DefaultIcon");
    // RegDeleteKeyW refuses a key that still has subkeys, so DefaultIcon has to go first.
    DeleteSubkey(kClassesRoot, L"Tervak.Application");
}

std::wstring ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // A length equal to the buffer size means the path was cut off; the next try has twice the
        // room.
        path.resize(path.size() * 2);
    }
}
