#!/usr/bin/env bash
# The installer under Wine: a silent install puts the programs, the
# uninstaller and the Start-menu shortcut in place; a silent uninstall takes
# them away again with the program's file-type keys.
# Arguments: tervak-setup-X.Y.Z.exe, and "cli" when tervak-cli.exe is in it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setup=$1 with_cli=${2:-}
wine=("$here/../../scripts/wine-run.sh")
prefix=${WINEPREFIX:-$here/../../build-windows/wineprefix}
rc=0
fail() { echo "FAIL: $*" >&2; rc=1; }
key_exists() { "${wine[@]}" reg query "$1" >/dev/null 2>&1; }

target='C:\TervakSetupTest'
dir=$prefix/drive_c/TervakSetupTest
classes='HKCU\Software\Classes'
rm -rf "$dir"
find "$prefix/drive_c/users" -path '*Start Menu/Programs/Tervak' -prune -exec rm -rf {} + 2>/dev/null

"${wine[@]}" "$setup" /S "/D=$target" || fail "the installer failed"
programs=(tervak.exe uninstall.exe)
[ "$with_cli" = cli ] && programs+=(tervak-cli.exe)
for file in "${programs[@]}"; do
  [ -s "$dir/$file" ] || fail "$file not installed"
done
[ "$with_cli" = cli ] || [ ! -e "$dir/tervak-cli.exe" ] || fail "tervak-cli.exe installed unasked"
cmp -s "$dir/tervak.exe" "$(dirname "$setup")/src/win32ui/tervak.exe" || fail "tervak.exe differs from the build's"
shortcut=$(find "$prefix/drive_c/users" -path '*Start Menu/Programs/Tervak/Tervak.lnk' 2>/dev/null | head -n1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
key_exists 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak' || fail "no uninstall entry"

# The keys tervak.exe writes at its starts, as a used installation has them.
"${wine[@]}" reg add "$classes\\Tervak.Application\\DefaultIcon" /ve /d "$target\\tervak.exe" /f >/dev/null 2>&1
"${wine[@]}" reg add "$classes\\Tervak.Document.1" /f >/dev/null 2>&1

# The uninstaller copies itself away and runs from there, after its first
# copy has returned: wait for the files, then for its uninstall entry, which
# it removes last (the shortcut and the keys go between the two).
"${wine[@]}" "$dir/uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 300); do
  [ -e "$dir" ] || break
  sleep 0.1
done
until=$((SECONDS + 30))
while [ $SECONDS -lt $until ] && key_exists 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak'; do
  sleep 0.2
done
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir" | tr '\n' ' ')"
[ -z "$shortcut" ] || [ ! -e "$shortcut" ] || fail "the shortcut is still there"
[ -z "$shortcut" ] || [ ! -e "$(dirname "$shortcut")" ] || fail "the Start-menu folder is still there"
key_exists "$classes\\Tervak.Application" && fail "Tervak.Application is still there"
key_exists "$classes\\Tervak.Document.1" && fail "Tervak.Document.1 is still there"
key_exists 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak' && fail "the uninstall entry is still there"
[ $rc -eq 0 ] && echo "installer: ${programs[*]} and the shortcut installed; all gone after the uninstall, keys too"
exit $rc
