#!/usr/bin/env bash
# Builds the Debian package of a build and runs lintian on it as Debian's own checks do, with
# every tag shown: it must find nothing (the one false positive, "Autor" in the German banner,
# is named by the package's override).   Usage: check_lintian.sh BUILD-FOLDER
set -euo pipefail
build=$1
for tool in cpack lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-lintian-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
# As root lintian first says that it would rather not run as root.
found=$(lintian -i -I -E --pedantic "$scratch"/bildgroesse_*.deb 2>&1 |
        grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$found" ] || { echo "FAIL: lintian:"; echo "$found"; exit 1; }
echo "lintian: nothing found"
