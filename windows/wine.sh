#!/usr/bin/env bash
# Runs the Windows build's programs headless under Wine, in a prefix of the build folder.
#
#   windows/wine.sh PREFIX start          the server and the prefix, made on first use
#   windows/wine.sh PREFIX run PROGRAM... runs one program; its exit code is the program's
#   windows/wine.sh PREFIX stop           ends the server
#
# The server is started first with its streams on /dev/null: one that a program starts itself
# keeps that program's standard error open, so a caller that reads it waits for the server.
set -euo pipefail
prefix="$1"
command="$2"
shift 2
mkdir -p "$prefix"
export WINEPREFIX="$(cd "$prefix" && pwd)"
export WINEDEBUG=-all
# Wine's crash debugger would write its dump onto the program's standard output.
export WINEDLLOVERRIDES="winedbg.exe=d"
export WINEARCH=win64
# Wine names the Unix files in the locale's character set: without UTF-8 (the C locale of a
# container or a minimal root) a name such as "Bür.jpg" from the tests does not come through.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
# The tests' temporary folders go where the Linux tests put theirs; drive Z: is the root.
if [ -n "${TMPDIR:-}" ]; then
  tmp="$(cd "$TMPDIR" && pwd)"
  export BG_TEST_TEMP="Z:${tmp//\//\\}"
fi
case "$command" in
  start)
    wineserver -p </dev/null >/dev/null 2>&1 || true  # fails when one runs already
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  run) exec wine "$@" ;;
  stop) wineserver -k </dev/null >/dev/null 2>&1 || true ;;
  *) echo "unknown command $command" >&2; exit 2 ;;
esac
