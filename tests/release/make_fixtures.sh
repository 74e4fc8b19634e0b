#!/usr/bin/env bash
# Makes the signed release folders of the release tests, with the real
# tools a release maker has: openssl for keys and signatures, sha256sum and
# stat for the manifest, as a build server would write it. Every key is
# made here, on each run; none is kept in the sources.
#   make_fixtures.sh OUT
# OUT/keys/trusted    the public key of "Velmora Service" (the key folder)
# OUT/keys/other      the public key of "Somebody Else", trusted nowhere
# OUT/keys/off-curve  "Off Curve.pem": the maker's public key with one bit of
#                     its point changed, so that the point is not on P-256
# OUT/keys/*.key      the two private keys (*.key private, *.pem public)
# OUT/cases/NAME      one folder per case of tests/release/release_cases.h
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/keys/trusted" "$out/keys/other" "$out/cases" "$out/work"
cd "$out"

# Keys: the maker's, trusted here, and somebody else's, trusted nowhere.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/maker.key 2>/dev/null
openssl pkey -in keys/maker.key -pubout -out "keys/trusted/Velmora Service.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/other.key 2>/dev/null
openssl pkey -in keys/other.key -pubout -out "keys/other/Somebody Else.pem"
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
maker_key=$(fingerprint "keys/trusted/Velmora Service.pem")
other_key=$(fingerprint "keys/other/Somebody Else.pem")
# A key whose point is not on the curve: the maker's public key in DER
# with the lowest bit of Y flipped (its last byte), written back as PEM.
# openssl itself would refuse to read it, so its fingerprint is taken of
# the DER bytes.
mkdir -p keys/off-curve
openssl pkey -in keys/maker.key -pubout -outform DER -out work/maker.der
size=$(stat -c %s work/maker.der)
last=$(od -An -tu1 -j $((size - 1)) -N1 work/maker.der | tr -d ' ')
{ head -c $((size - 1)) work/maker.der; printf "\\$(printf '%03o' $((last ^ 1)))"; } >work/off-curve.der
{
  echo "-----BEGIN PUBLIC KEY-----"
  openssl base64 -in work/off-curve.der
  echo "-----END PUBLIC KEY-----"
} >"keys/off-curve/Off Curve.pem"
off_curve_key=$(sha256sum work/off-curve.der | cut -d' ' -f1)

# One Intel HEX record: LENGTH OFFSET TYPE DATA (hex digits), checksum added.
# (printf -v and no subshells: thousands of records are made per run.)
record() {
  local length=$1 offset=$2 type=$3 data=$4 sum i line
  sum=$((length + (offset >> 8) + (offset & 255) + type))
  for ((i = 0; i < ${#data}; i += 2)); do sum=$((sum + 16#${data:i:2})); done
  printf -v line ':%02X%04X%02X%s%02X\r\n' "$length" "$offset" "$type" "$data" $(((256 - sum % 256) % 256))
  hex_text+=$line
}
# A small unit image at 0x80000: COUNT records of 16 bytes made from SEED.
hex_file() {
  local seed=$1 count=$2 n k data byte
  hex_text=
  record 2 0 2 8000
  for ((n = 0; n < count; n++)); do
    data=
    for ((k = 0; k < 16; k++)); do
      printf -v byte '%02X' $(((seed * 31 + n * 16 + k * 7) % 256))
      data+=$byte
    done
    record 16 $((n * 16)) 0 "$data"
  done
  record 0 0 1 ""
  printf '%s' "$hex_text"
}
# A release folder: its units, a manifest as a build server writes it, and
# the signature by KEY ("" for none).  make_release DIR VERSION KEYLINE SIGNKEY UNIT:SEED...
# release_type (default M7, "" for none) and release_name change the manifest.
make_release() {
  local dir=$1 version=$2 keyline=$3 signkey=$4 unit file
  shift 4
  mkdir -p "$dir"
  {
    echo "tervak-release 1"
    echo "name ${release_name:-Velmora M7 main firmware}"
    echo "version $version"
    [ "${release_type-M7}" = "" ] || echo "machine-type ${release_type-M7}"
    [ -n "$keyline" ] && echo "key $keyline"
    for unit in "$@"; do
      file=${unit%%:*}.HEX
      hex_file "${unit##*:}" 40 >"$dir/$file"
      echo "unit $file $(stat -c %s "$dir/$file") $(sha256sum "$dir/$file" | cut -d' ' -f1)"
    done
  } >"$dir/RELEASE.TXT"
  if [ -n "$signkey" ]; then
    openssl dgst -sha256 -sign "$signkey" -out "$dir/RELEASE.SIG" "$dir/RELEASE.TXT"
  fi
}
case_from() { cp -r "work/$1" "cases/$2"; }

make_release work/signed 4.12 "$maker_key" keys/maker.key RAX:1 SEV:2 ZUN:3
make_release work/signed-nokey 4.12 "" keys/maker.key RAX:1 SEV:2 ZUN:3
make_release work/unsigned 4.12 "$maker_key" "" RAX:1 SEV:2 ZUN:3
# Another signed release of the same maker, for a swapped-in unit.
make_release work/release-4.11 4.11 "$maker_key" keys/maker.key RAX:11 SEV:12 ZUN:13
make_release work/untrusted 4.12 "$other_key" keys/other.key RAX:1 SEV:2 ZUN:3
make_release work/untrusted-nokey 4.12 "" keys/other.key RAX:1 SEV:2 ZUN:3
# Signed by the maker, its manifest naming the key that is off the curve.
make_release work/names-off-curve 4.12 "$off_curve_key" keys/maker.key RAX:1 SEV:2 ZUN:3

case_from signed signed
case_from signed-nokey signed-nokey
case_from unsigned unsigned
case_from unsigned unsigned-altered

# A unit altered after signing: one byte (a data digit of the first data
# record, at offset 30: the same size, another SHA-256), or its length.
alter_byte() {
  local file=$1 at=$2 was
  was=$(dd if="$file" bs=1 skip="$at" count=1 status=none)
  printf '%s' "$([ "$was" = 0 ] && echo 1 || echo 0)" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
case_from signed byte-changed
alter_byte cases/byte-changed/RAX.HEX 30
alter_byte cases/unsigned-altered/RAX.HEX 30
case_from signed length-changed
printf '\r\n' >>cases/length-changed/SEV.HEX
case_from signed swapped
cp work/release-4.11/ZUN.HEX cases/swapped/ZUN.HEX
case_from signed extra
hex_file 4 40 >cases/extra/TOL.HEX
case_from signed manifest-edited
sed -i 's/^version 4.12$/version 4.13/' cases/manifest-edited/RELEASE.TXT
case_from untrusted untrusted
case_from untrusted-nokey untrusted-nokey
case_from names-off-curve names-off-curve
case_from signed sig-truncated
head -c 40 work/signed/RELEASE.SIG >cases/sig-truncated/RELEASE.SIG
case_from signed sig-garbage
printf 'this is not a signature\n' >cases/sig-garbage/RELEASE.SIG
case_from signed manifest-truncated
head -c $(($(stat -c %s work/signed/RELEASE.TXT) - 30)) work/signed/RELEASE.TXT >cases/manifest-truncated/RELEASE.TXT
case_from signed manifest-garbage
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0' >cases/manifest-garbage/RELEASE.TXT
case_from signed sig-alone
rm cases/sig-alone/RELEASE.TXT
case_from signed missing
rm cases/missing/ZUN.HEX
mkdir -p cases/plain
hex_file 1 40 >cases/plain/RAX.HEX
hex_file 2 40 >cases/plain/SEV.HEX
# Names in lower case, as a Windows machine may have written them.
case_from signed lower-case
for f in RAX SEV ZUN; do mv "cases/lower-case/$f.HEX" "cases/lower-case/${f,,}.hex"; done
# A manifest written on Windows, with CRLF line ends, then signed.
make_release cases/crlf 4.12 "$maker_key" "" RAX:1 SEV:2 ZUN:3
sed -i 's/$/\r/' cases/crlf/RELEASE.TXT
openssl dgst -sha256 -sign keys/maker.key -out cases/crlf/RELEASE.SIG cases/crlf/RELEASE.TXT
# A whole machine's release, and the same with two units deleted.
make_release cases/five 4.12 "$maker_key" keys/maker.key RAX:1 SEV:2 TOL:4 VIK:5 ZUN:3
case_from ../cases/five five-partial
rm cases/five-partial/TOL.HEX cases/five-partial/VIK.HEX
# Signed releases for another machine type, and naming none.
release_type=M9 make_release cases/type-m9 4.12 "$maker_key" keys/maker.key RAX:1 SEV:2 ZUN:3
release_type= make_release cases/no-type 4.12 "$maker_key" keys/maker.key RAX:1 SEV:2 ZUN:3
# The manifest saved by Notepad as "Unicode" (UTF-16 with its byte order
# mark), then signed; and a name that hides a right-to-left override (U+202E).
make_release cases/utf16 4.12 "$maker_key" "" RAX:1 SEV:2 ZUN:3
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE cases/utf16/RELEASE.TXT; } >work/utf16.txt
mv work/utf16.txt cases/utf16/RELEASE.TXT
openssl dgst -sha256 -sign keys/maker.key -out cases/utf16/RELEASE.SIG cases/utf16/RELEASE.TXT
release_name=$'M7 firmware \xe2\x80\xaeexe.4.21' make_release cases/bidi-name 4.12 "$maker_key" keys/maker.key RAX:1 SEV:2 ZUN:3
echo "release fixtures in $out/cases: $(ls cases | wc -l) folders"
