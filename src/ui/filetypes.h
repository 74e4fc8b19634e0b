// The program's file-type keys and its desktop entry. The classes root of
// the keys is a directory of the per-user XDG data location: every key is a
// directory, its default value the file "@" in it. Where no installed
// desktop entry is seen (a build tree), registering also writes a per-user
// freedesktop entry with the program's icon, so that Tervak appears in the
// desktop menu; where one is seen, a per-user entry of ours would shadow it
// and is removed. Failures are silent: the program runs on either way.
#pragma once

#include <QString>

// $XDG_DATA_HOME/tervak/classes
QString ClassesRoot();
// $XDG_DATA_HOME/applications/tervak.desktop
QString DesktopEntryPath();
// $XDG_DATA_HOME/icons/hicolor/32x32/apps/tervak.png
QString DesktopIconPath();

// The installed desktop entry: applications/tervak.desktop in one of the
// system data directories ($XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share); a null string when there is none.
QString InstalledDesktopEntry();
// Whether the per-user entry at `path` is one this program wrote: a Tervak
// entry whose icon is the per-user icon file.
bool IsOwnDesktopEntry(const QString& path);

// "Tervak.Application\DefaultIcon" holds `module_path`. Without an installed
// entry, the per-user desktop entry starts `module_path` and shows the
// icon; with one, a per-user entry of ours and its icon are removed.
void RegisterFileTypes(const QString& module_path);
// Removes "DefaultIcon" under "Tervak.Application" and "Tervak.Document.1"
// (creating the latter if needed), then "Tervak.Application", the per-user
// desktop entry and its icon.
void UnregisterFileTypes();

// Registry-like operations on the classes root; keys are paths with "\".
bool ClassKey_create(const QString& key);
bool ClassKey_setdefault(const QString& key, const QString& value);
// The default value, or a null string when the key or the value is missing.
QString ClassKey_default(const QString& key);
bool ClassKey_exists(const QString& key);
// Deletes `subkey` of `key` with its values; refused when it has subkeys.
bool ClassKey_delete(const QString& key, const QString& subkey);

// `path` as one argument of a desktop entry's Exec line, with the quoting
// and escapes of the desktop entry format.
QString DesktopExecArgument(const QString& path);
// The per-user desktop entry's text for a program at `module_path`: it
// opens a HEX file given to it (Exec ... %f).
QString DesktopEntryText(const QString& module_path, const QString& icon_path);
