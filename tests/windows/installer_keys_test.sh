#!/usr/bin/env bash
# An installer that carries a release key, made here by makensis from the
# same script and definitions as the build's, with a key made for this run
# (the build's own installer carries only the keys it is given). Its silent
# install puts the key in the user's key folder, %APPDATA%\Tervak\keys,
# where the installed tervak-cli.exe finds it (TERVAK_KEY_DIRS is not read) and
# trusts a release signed with it; its uninstaller takes the key away and
# leaves a key the user put there. With /ALLUSERS the key goes to
# %ProgramData%\Tervak\keys and the site's settings to HKLM.
#   installer_keys_test.sh WORK MAKENSIS NSI DEFINITION...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 makensis=$2 nsi=$3
shift 3
wine=("$here/../../scripts/wine-run.sh")
prefix=${WINEPREFIX:-$here/../../build-windows/wineprefix}
rc=0
fail() { echo "FAIL: $*" >&2; rc=1; }

rm -rf "$work"
mkdir -p "$work/release"
for key in test own; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$key.key" 2>/dev/null ||
    { echo "openssl failed" >&2; exit 1; }
done
openssl pkey -in "$work/test.key" -pubout -out "$work/Tervak Test Key.pem" &&
  openssl pkey -in "$work/own.key" -pubout -out "$work/Own Key.pem" || exit 1
cmake "-DKEYS=$work/Tervak Test Key.pem" "-DOUT=$work/keys.nsh" -P "$here/../../packaging/windows/release_keys.cmake" ||
  exit 1
"$makensis" -V2 -NOCD "$@" "-DOUTFILE=$work/setup.exe" "-DKEYS_NSH=$work/keys.nsh" "$nsi" || exit 1

appdata=$("${wine[@]}" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
keys=$("${wine[@]}" winepath -u "$appdata\\Tervak\\keys" 2>/dev/null)
[ -n "$keys" ] || { echo "no %APPDATA% in the prefix" >&2; exit 1; }
mkdir -p "$keys"
cp "$work/Own Key.pem" "$keys/Own Key.pem"  # the user's own, before the install

target='C:\TervakKeyTest'
dir=$prefix/drive_c/TervakKeyTest
rm -rf "$dir"
"${wine[@]}" "$work/setup.exe" /S "/D=$target" || fail "the installer failed"
cmp -s "$work/Tervak Test Key.pem" "$keys/Tervak Test Key.pem" || fail "the key is not in $keys"

# A release made and verified by the installed tervak-cli.exe, signed here.
printf ':0200000280007C\r\n:0400000001020304F2\r\n:00000001FF\r\n' >"$work/release/RAX.HEX"
release=$("${wine[@]}" winepath -w "$work/release" 2>/dev/null)
"${wine[@]}" "$dir/tervak-cli.exe" release make "$release" --name "Key test" --version 1.0 >/dev/null ||
  fail "release make"
openssl dgst -sha256 -sign "$work/test.key" -out "$work/release/RELEASE.SIG" "$work/release/RELEASE.TXT"
# The per-user install's key is the user's own: it counts while the policy
# is off, and is named as theirs.
verdict=$(TERVAK_KEY_DIRS='C:\nowhere' "${wine[@]}" "$dir/tervak-cli.exe" release verify "$release" | head -n1 | tr -d '\r')
[ "$verdict" = "Release 1.0, signed by Tervak Test Key (your own key)" ] || fail "release verify said: $verdict"

"${wine[@]}" "$dir/uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 300); do
  [ -e "$dir" ] || break
  sleep 0.1
done
[ ! -e "$keys/Tervak Test Key.pem" ] || fail "the installed key is still there"
[ -e "$keys/Own Key.pem" ] || fail "the user's own key was removed"
rm -f "$keys/Own Key.pem"
rmdir "$keys" "$(dirname "$keys")" 2>/dev/null

# For every user (/ALLUSERS, an administrator, as Wine's user is): the key in
# %ProgramData%\Tervak\keys and none in the user's folder, the site's
# settings and the uninstall entry in HKLM. The uninstaller takes the key and
# its entry away and leaves the site's settings.
site='HKLM\Software\Velmora\Download'
reg_value() { "${wine[@]}" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n {print $3}'; }
"${wine[@]}" reg delete "$site" /f >/dev/null 2>&1
programdata=$("${wine[@]}" cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')
site_keys=$("${wine[@]}" winepath -u "$programdata\\Tervak\\keys" 2>/dev/null)
[ -n "$site_keys" ] || { echo "no %ProgramData% in the prefix" >&2; exit 1; }
target='C:\TervakAllUsersTest'
dir=$prefix/drive_c/TervakAllUsersTest
rm -rf "$dir" "$(dirname "$site_keys")"
"${wine[@]}" "$work/setup.exe" /S /ALLUSERS /REQUIRERELEASE=1 /MACHINEREQUIRED=1 /MACHINETYPE=M7 "/D=$target" ||
  fail "the all-users installer failed"
[ -s "$dir/tervak.exe" ] || fail "all users: tervak.exe not installed"
cmp -s "$work/Tervak Test Key.pem" "$site_keys/Tervak Test Key.pem" || fail "all users: the key is not in $site_keys"
[ ! -e "$keys/Tervak Test Key.pem" ] || fail "all users: the key is in the user's folder too"
[ "$(reg_value "$site" RequireRelease)" = 0x1 ] || fail "all users: RequireRelease is not 1 in HKLM"
[ "$(reg_value "$site" MachineRequired)" = 0x1 ] || fail "all users: MachineRequired is not 1 in HKLM"
[ "$(reg_value "$site" MachineType)" = M7 ] || fail "all users: MachineType is not M7 in HKLM"
"${wine[@]}" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak' >/dev/null 2>&1 ||
  fail "all users: no uninstall entry in HKLM"
"${wine[@]}" "$dir/uninstall.exe" /S || fail "the all-users uninstaller failed"
for _ in $(seq 300); do
  [ -e "$dir" ] || break
  sleep 0.1
done
[ ! -e "$site_keys/Tervak Test Key.pem" ] || fail "all users: the key is still there"
[ "$(reg_value "$site" RequireRelease)" = 0x1 ] || fail "all users: the uninstaller took the site's policy away"
"${wine[@]}" reg delete "$site" /f >/dev/null 2>&1

# Wine's icacls changes nothing, so the key folder's protection is checked
# in the script: owner Administrators, nothing inherited from %ProgramData%,
# write access for Administrators and SYSTEM, read for Users, and a failure
# stops the installation.
grep -q 'icacls "$R2" /setowner ${SID_ADMINISTRATORS}' "$nsi" || fail "the script does not give the key folder to Administrators"
grep -q 'icacls "$R2" /inheritance:r /grant:r ${SID_ADMINISTRATORS}:(OI)(CI)F ${SID_SYSTEM}:(OI)(CI)F ${SID_USERS}:(OI)(CI)RX' "$nsi" ||
  fail "the script does not limit writing to the key folder"
grep -q '^!define SID_USERS "\*S-1-5-32-545"' "$nsi" && grep -q '^!define SID_ADMINISTRATORS "\*S-1-5-32-544"' "$nsi" &&
  grep -q '^!define SID_SYSTEM "\*S-1-5-18"' "$nsi" || fail "the script's SIDs are not the well-known ones"
grep -q 'could not be protected (icacls: $R0)' "$nsi" || fail "the script goes on when the key folder cannot be protected"
[ $rc -eq 0 ] && echo "installer: the key installed in $appdata\\Tervak\\keys, trusted by tervak-cli.exe ($verdict), removed by the uninstaller; for all users in $programdata\\Tervak\\keys with the site's settings in HKLM"
exit $rc
