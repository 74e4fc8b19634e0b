#!/usr/bin/env bash
# Installs what is missing, builds the programs (Release, in build-release)
# and downloads the example firmware in examples/ into a simulated machine,
# with the EEPROM erase, on the live display of tervak-cli.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVAK_TESTS=OFF
cmake --build build-release
echo
exec build-release/src/cli/tervak-cli download --simulate --erase-eeprom --dir examples
