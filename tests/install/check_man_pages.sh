#!/usr/bin/env bash
# Renders each manual page as man does and fails on any warning or an empty page.
#   Usage: check_man_pages.sh PAGE...
set -euo pipefail
[[ $(man --help 2>&1) == *--warnings* ]] || { echo "skipped: man-db's man is missing"; exit 77; }
status=0
for page in "$@"; do
  errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  if [ -n "$errors" ] || [ "$lines" -lt 20 ]; then
    echo "FAIL: $page ($lines lines)"; echo "$errors"; status=1
  fi
done
exit $status
