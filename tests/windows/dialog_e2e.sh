#!/usr/bin/env bash
# The Windows dialog end to end, under Wine on a virtual display (run by
# with_xvfb.sh) with tervak-sim behind COM1: the firmware folder holds RAX
# and ZUN; a serial number typed as a barcode scanner types it, with its
# Enter, fills the machine entry and starts nothing; Alt+S starts, the run's
# history line holds the serial number, the success box comes and goes with Enter, the
# registry holds the settings of the run and the file-type key, Esc ends
# the program, and the machine received both images byte-exact. Then a
# start with -unregister removes the file-type keys.
# Arguments: com1.link, tervak-sim, work folder, tervak.exe, dialog_fixture.exe.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
link=$1 sim=$2 work=$3 tervak=$4 fixture=$5
wine=("$here/../../scripts/wine-run.sh")
caption="Velmora Download Application"
rc=0
fail() { echo "FAIL: $*" >&2; rc=1; }
# A picture of the screen, or of window $2 alone, as $work/$1.png.
shot() { import -window "${2:-root}" "$work/$1.png" 2>/dev/null || true; }

# Finds a visible window whose title matches $1, within $2 seconds.
find_window() {
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds for window $1 to hold the keyboard focus of the
# display: keys pressed before that reach no window.
wait_focus() {
  for _ in $(seq $(($2 * 10))); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds for process $1 to end.
wait_end() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
# The data of registry value $2 of key $1 ("" when missing).
reg_value() {
  "${wine[@]}" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name { print $NF }'
}
reg_default() {
  "${wine[@]}" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
}
key_exists() { "${wine[@]}" reg query "$1" >/dev/null 2>&1; }

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && "${wine[@]}" "$fixture") || { echo "fixture failed" >&2; exit 1; }
settings='HKCU\Software\Velmora\Download'
classes='HKCU\Software\Classes'
"${wine[@]}" reg delete "$settings" /f >/dev/null 2>&1
"${wine[@]}" reg delete "$classes\\Tervak.Application" /f >/dev/null 2>&1
"${wine[@]}" reg delete "$classes\\Tervak.Document.1" /f >/dev/null 2>&1

ready=$(mktemp)
"$sim" --out "$work/RECEIVED" --link "$link" --erase-time 0.05 --program-time 0.05 >"$ready" 2>&1 &
machine=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  sleep 0.05
done

(cd "$work" && exec "${wine[@]}" "$tervak") &
program=$!
if window=$(find_window "$caption" 60); then
  [ "$(reg_default "$classes\\Tervak.Application\\DefaultIcon")" != "" ] ||
    fail "no Tervak.Application\\DefaultIcon at start"
  reg_default "$classes\\Tervak.Application\\DefaultIcon" | grep -qi 'tervak.exe$' ||
    fail "DefaultIcon is not the program's path"
  shot started
  # The scanner: the machine entry has the focus, takes the number and its
  # Enter, and no run starts.
  wait_focus "$window" 30 || fail "the dialog did not take the keyboard focus"
  xdotool type --delay 20 "SN-E2E-7"
  xdotool key Return
  sleep 2
  xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 &&
    fail "Enter after a serial number started a run"
  xdotool key alt+s
  if box=$(find_window '^Information$' 120); then
    shot result
    xdotool key Return
    sleep 0.5
    xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 &&
      fail "Enter did not close the result box"
    shot finished "$window"  # the dialog after a run (docs/windows-dialog.png)
  else
    shot no-result
    fail "no success box (see $work/no-result.png)"
  fi
  local_appdata=$("${wine[@]}" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  history=$("${wine[@]}" winepath -u "$local_appdata\\Tervak\\history.jsonl" 2>/dev/null)
  tail -n1 "$history" 2>/dev/null | grep -q '"machine":"SN-E2E-7"' ||
    fail "the run's history line does not hold the serial number ($history)"
  [ "$(reg_value "$settings" COM)" = 0x0 ] || fail "COM is '$(reg_value "$settings" COM)', not 0x0"
  for name in EEPROM RAX SEV TOL VIK ZUN; do
    [ "$(reg_value "$settings" "$name")" = 0x1 ] || fail "$name is '$(reg_value "$settings" "$name")', not 0x1"
  done
  "${wine[@]}" reg query "$settings" /v COM 2>/dev/null | grep -q REG_DWORD || fail "COM is not a REG_DWORD"

  # Folder... (Alt+F): the system's folder chooser; a folder typed into it
  # becomes the firmware folder and is remembered under "Folder".
  chosen=$("${wine[@]}" winepath -w "$work/EXPECTED" 2>/dev/null | tr -d '\r')
  wait_focus "$window" 30 || fail "the dialog did not take the keyboard focus back after the result box"
  xdotool key alt+f
  if find_window '^Select Folder$' 30 >/dev/null; then
    # The chooser gives its name field the focus once it has filled its
    # view, which takes a while on a loaded machine.
    sleep 2
    xdotool type --delay 30 "$chosen"
    sleep 0.3
    xdotool key Return
    until=$((SECONDS + 20))
    while [ $SECONDS -lt $until ] && [ "$(reg_value "$settings" Folder)" != "$chosen" ]; do
      sleep 0.2
    done
    if [ "$(reg_value "$settings" Folder)" != "$chosen" ]; then
      shot chooser
      fail "Folder is '$(reg_value "$settings" Folder)', not '$chosen' (see $work/chooser.png)"
      xdotool search --onlyvisible --name '^Select Folder$' >/dev/null 2>&1 && xdotool key Escape
    fi
  else
    shot no-chooser
    fail "Alt+F opened no folder chooser"
  fi
  wait_focus "$window" 30 || fail "the dialog did not take the keyboard focus back after the chooser"
  xdotool key Escape
  wait_end "$program" 20 || fail "Esc did not end the program"
else
  fail "the dialog did not appear"
fi
kill "$program" 2>/dev/null
wait "$program" 2>/dev/null
kill -TERM "$machine" 2>/dev/null
wait "$machine" 2>/dev/null
cat "$ready"
rm -f "$ready"
for unit in RAX ZUN; do
  for kind in bin base start; do
    cmp "$work/EXPECTED/$unit.$kind" "$work/RECEIVED/$unit.$kind" ||
      fail "$unit.$kind: the machine did not receive the expected image"
  done
done

# -unregister (as /UNREGISTER, any case): the keys go, the window still opens.
(cd "$work" && exec "${wine[@]}" "$tervak" /UnRegister) &
program=$!
if window=$(find_window "$caption" 60); then
  sleep 1
  key_exists "$classes\\Tervak.Application" && fail "/UnRegister left Tervak.Application"
  key_exists "$classes\\Tervak.Document.1" || fail "/UnRegister did not leave Tervak.Document.1 behind"
  key_exists "$classes\\Tervak.Document.1\\DefaultIcon" && fail "/UnRegister left Tervak.Document.1\\DefaultIcon"
  wait_focus "$window" 30 || fail "the dialog did not take the keyboard focus with /UnRegister"
  xdotool key Escape
  wait_end "$program" 20 || fail "Esc did not end the program"
else
  fail "the dialog did not appear with /UnRegister"
fi
kill "$program" 2>/dev/null
wait "$program" 2>/dev/null
[ $rc -eq 0 ] && echo "dialog: a scanned serial number taken without a start, started with Alt+S, the serial number in the history, RAX and ZUN byte-exact, settings stored, a folder chosen, Esc ended it; /UnRegister removed the keys"
exit $rc
