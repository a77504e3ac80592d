#!/usr/bin/env bash
# Renders each manual page as man does, with every warning of groff on, and fails on any
# warning or an empty page. The English page must also give every German text the tool prints
# (each one in MESSAGES, with a placeholder for what is filled in), so that it can say what
# each means.
#   Usage: check_man_pages.sh MESSAGES-HEADER ENGLISH-PAGE [PAGE...]
set -euo pipefail
[[ $(man --help 2>&1) == *--warnings* ]] || { echo "skipped: man-db's man is missing"; exit 77; }
messages=$1
english=$2
shift
status=0
for page in "$@"; do
  errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || true
  lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  if [ -n "$errors" ] || [ "$lines" -lt 20 ]; then
    echo "FAIL: $page ($lines lines)"; echo "$errors"; status=1
  fi
done

# Wide enough that no German text is broken across lines; blanks squeezed, as filling adds some.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=400 man -l "$english" 2>/dev/null | tr -s ' ')
# Each string of the header, up to its line end; a format's %s, %d, %p or %x stands for anything.
texts=$(grep -o '"[^"]*"' "$messages" | sed -e 's/^"//' -e 's/"$//' -e 's/\\r.*//' \
          -e 's/^ *//' -e 's/ *$//' | sed '/^$/d')
[ "$(wc -l <<<"$texts")" -gt 30 ] || { echo "FAIL: too few texts in $messages"; exit 1; }
while IFS= read -r text; do
  pattern=$(sed -e 's/[][\.*^$/]/\\&/g' -e 's/%[sdpx]/.*/g' <<<"$text")
  grep -q -- "$pattern" <<<"$rendered" || {
    echo "FAIL: $english does not give the German text: $text"; status=1
  }
done <<<"$texts"
exit $status
