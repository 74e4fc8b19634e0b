#!/usr/bin/env bash
# The Debian package, end to end, as root: builds it from a Release tree
# (build-package, reused between runs), checks it with lintian (no error, and
# no warning that the "Packaging notes" of docs/development.md do not
# explain) and the packaged desktop entry with desktop-file-validate, checks
# that the manual pages have their sections and that the examples, the JSON
# schema and the users' guides are in it, installs it, checks that every
# link of the installed guides resolves inside the installed doc folder,
# runs each program's --version from the PATH and opens its manual page,
# downloads the installed examples into a simulated machine, then purges it and checks that none of its files is left. The
# package is built with a release key made for this run: it must land in
# /usr/share/tervak/keys, where the installed tervak-cli trusts it, and go
# with the purge.
#   tests/package/package_test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-build-package}")
explained="$root/tests/package/lintian-explained"

fail() { echo "package_test: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (dpkg -i)"

work=$(mktemp -d)
installed=0
cleanup() {
  if [ $installed = 1 ]; then dpkg --purge tervak >/dev/null 2>&1 || true; fi
  # The tree and its package no longer carry the test key, whose private
  # half goes with $work.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DTERVAK_RELEASE_KEYS= >/dev/null 2>&1 || true
    rm -f "$build"/tervak_*.deb
  fi
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-query -W -f='${Status}' tervak 2>/dev/null | grep -q 'install ok installed' &&
  fail "tervak is installed already; remove it first (dpkg --purge tervak)"

mkdir -p "$work/keys"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/keys/test.key" 2>/dev/null ||
  fail "openssl genpkey"
test_key="$work/keys/Package Test Key.pem"
openssl pkey -in "$work/keys/test.key" -pubout -out "$test_key" || fail "openssl pkey"

echo "== build (Release, $build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVAK_TESTS=OFF \
  "-DTERVAK_RELEASE_KEYS=$test_key" >/dev/null
cmake --build "$build" -j2 >"$work/build.log" || { tail -40 "$work/build.log"; fail "build"; }
version=$(sed -n 's/^#define TERVAK_VERSION "\(.*\)"$/\1/p' "$build/generated/base/version.h")
[ -n "$version" ] || fail "no version in $build/generated/base/version.h"
rm -f "$build"/tervak_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$build"/tervak_"$version"-*_*.deb)
echo "package: $deb"

echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -q '^E: ' "$work/lintian.txt" && fail "lintian reports errors"
unexplained=$(sed -n 's/^W: tervak[^:]*: \([^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u |
  grep -vxF -f <(grep -v '^#' "$explained") || true)
[ -z "$unexplained" ] || fail "lintian warnings not explained in docs/development.md: $unexplained"

echo "== contents"
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -f "$deb" Depends
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"
dpkg-deb -f "$deb" Depends | grep -q 'qt6-qpa-plugins' || fail "Depends lacks qt6-qpa-plugins"
desktop-file-validate "$work/tree/usr/share/applications/tervak.desktop" || fail "desktop entry"
for f in usr/share/doc/tervak/copyright usr/share/doc/tervak/changelog.Debian.gz \
         usr/share/man/man1/tervak.1.gz usr/share/man/man1/tervak-cli.1.gz \
         usr/share/man/man1/tervak-sim.1.gz usr/share/doc/tervak/tervak-cli.schema.json \
         usr/share/doc/tervak/operator.md usr/share/doc/tervak/command-line.md \
         usr/share/doc/tervak/plant-record.md usr/share/doc/tervak/tervak-dialog.png \
         usr/share/doc/tervak/releases.md usr/share/doc/tervak/windows.md \
         "usr/share/tervak/keys/Package Test Key.pem"; do
  [ -f "$work/tree/$f" ] || fail "missing /$f"
done
# "Try it without hardware" of the guides needs the examples.
for unit in RAX SEV TOL VIK ZUN; do
  cmp -s "examples/$unit.HEX" "$work/tree/usr/share/doc/tervak/examples/$unit.HEX" ||
    fail "/usr/share/doc/tervak/examples/$unit.HEX missing or not the example"
done
for page in tervak tervak-cli tervak-sim; do
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    zcat "$work/tree/usr/share/man/man1/$page.1.gz" | grep -qx ".SH $section" ||
      fail "the manual page of $page has no $section section"
  done
done
zcat "$work/tree/usr/share/doc/tervak/changelog.Debian.gz" | head -1 | grep -qF "tervak ($version-" ||
  fail "the changelog's first entry is not this version"

echo "== install"
# The programs run with a home of their own: nothing of theirs lands in root's.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=1
dpkg -L tervak | sort >"$work/files"
for program in tervak-cli tervak-sim tervak; do
  path=$(command -v "$program") || fail "$program is not on the PATH"
  [ "$path" = "/usr/bin/$program" ] || fail "$program found at $path, not /usr/bin"
  got=$(timeout 10 "$program" --version 2>&1) || fail "$program --version: $got"
  [ "$got" = "$program $version" ] || fail "$program --version said '$got'"
  echo "$got"
  man -w "$program" >/dev/null || fail "no manual page for $program"
done

echo "== the guides' links"
# Every link of every installed guide leads to a file of the installed doc
# folder (and to a heading there), or is an external address.
guides=(/usr/share/doc/tervak/*.md)
[ ${#guides[@]} -ge 5 ] || fail "only ${#guides[@]} guides in /usr/share/doc/tervak"
python3 "$root/tests/docs/check_links.py" /usr/share/doc/tervak "${guides[@]}" ||
  fail "a guide in /usr/share/doc/tervak links to a file that is not shipped"

echo "== release key"
# A release made and checked by the installed tervak-cli, signed with the
# test key: trusted from /usr/share/tervak/keys without being told where.
cmp "$test_key" "/usr/share/tervak/keys/Package Test Key.pem" || fail "the key is not installed as built"
mkdir "$work/release"
printf ':0200000280007C\r\n:0400000001020304F2\r\n:00000001FF\r\n' >"$work/release/RAX.HEX"
tervak-cli release make "$work/release" --name "Package test" --version 1.0 >/dev/null || fail "release make"
openssl dgst -sha256 -sign "$work/keys/test.key" -out "$work/release/RELEASE.SIG" "$work/release/RELEASE.TXT"
verdict=$(tervak-cli release verify "$work/release" | head -n1) || fail "release verify: $verdict"
[ "$verdict" = "Release 1.0, signed by Package Test Key" ] || fail "release verify said: $verdict"
echo "$verdict"
# The shipped program reads neither a folder list from the environment nor
# the test build's site root: pointed at an empty folder by either, it
# still trusts the package's key and nothing else.
mkdir "$work/empty"
verdict=$(TERVAK_KEY_DIRS="$work/empty" TERVAK_TEST_SITE_ROOT="$work/empty" \
  tervak-cli release verify "$work/release" | head -n1) || fail "release verify with the variables: $verdict"
[ "$verdict" = "Release 1.0, signed by Package Test Key" ] || fail "the shipped program read the environment: $verdict"

echo "== try it without hardware, from the package"
got=$(cd "$work" && timeout 120 tervak-cli download --simulate --erase-eeprom \
  --dir /usr/share/doc/tervak/examples -q 2>&1) || fail "the simulated download of the examples: $got"
[ "$got" = "success: The selected software is now successfully installed!" ] ||
  fail "the simulated download of the examples said '$got'"
echo "$got"

echo "== purge"
dpkg --purge tervak >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
installed=0
dpkg-query -W tervak >/dev/null 2>&1 && fail "the package is still known to dpkg"
left=()
while read -r f; do
  # Directories shared with other packages stay; every file of ours goes.
  if [ ! -d "$f" ] && { [ -e "$f" ] || [ -L "$f" ]; }; then left+=("$f"); fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
for d in /usr/share/doc/tervak; do [ ! -e "$d" ] || fail "left behind: $d"; done
echo "package_test: passed"
