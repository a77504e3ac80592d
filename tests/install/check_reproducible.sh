#!/usr/bin/env bash
# Builds the commit checked out in REPOSITORY twice, in two clones in two different folders,
# one after the other, the second under another umask, time zone and locale, and checks that
# both give the same bytes: the Debian package, the Windows build's bildgroesse.exe and its zip.
# The Windows build's libraries (WINDOWS-DEPS, as make windows-deps builds them) are copied
# into both, as CI builds them once.
#   Usage: check_reproducible.sh REPOSITORY WINDOWS-DEPS JOBS
set -euo pipefail
repository=$(realpath "$1")
deps=$(realpath "$2")
jobs=$3
commit=$(git -C "$repository" rev-parse HEAD)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-reproducible-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

build_in() {
  local tree=$1
  # What this prints is the checksums, taken by the caller: a failure says so on stderr.
  git clone -q --no-hardlinks "$repository" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  mkdir -p "$tree/build-windows" && cp -a "$deps" "$tree/build-windows/deps"
  make -C "$tree" --no-print-directory package windows-zip JOBS="$jobs" >"$tree.log" 2>&1 ||
    { tail -n 30 "$tree.log"; echo "FAIL: the build in $tree failed"; exit 1; } >&2
  (cd "$tree" && sha256sum build-release/bildgroesse_*.deb build-windows/bildgroesse.exe \
                           build-windows/bildgroesse-*-win32.zip)
}

first=$(umask 022 && TZ=UTC LC_ALL=C.UTF-8 build_in "$scratch/one/bildgroesse")
second=$(umask 027 && TZ=Pacific/Kiritimati LC_ALL=C build_in "$scratch/second/folder/bg")
echo "$first"
[ "$first" = "$second" ] || { echo "FAIL: the second build differs:"; echo "$second"; exit 1; }
echo "two builds of $commit in two folders: the same bytes"
