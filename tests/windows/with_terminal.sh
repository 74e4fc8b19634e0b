#!/usr/bin/env bash
# Runs a command with a pseudo-terminal as its controlling terminal
# (script(1)). Wine makes a terminal it is started on the programs' console;
# without one, a program has no console that GenerateConsoleCtrlEvent could
# raise an event in (it fails with error 12).
set -uo pipefail
exec script -qec "$(printf '%q ' "$@")" /dev/null
