#!/usr/bin/env bash
# Every file from elsewhere that a MANIFEST.md of the source names in its table (first column)
# is covered by a Files paragraph of debian/copyright of its own, not only by the "*" of ours,
# and every licence that paragraph names has its text there.
#   Usage: check_copyright.sh SOURCE-FOLDER
set -euo pipefail
source=$1
copyright=$source/debian/copyright
fail() { echo "FAIL: $*"; exit 1; }

# The patterns of each Files paragraph but the first ("*"), each with the paragraph's licence.
patterns=$(awk '
  /^Files:/ { listing = 1; paragraph = 1; sub(/^Files: */, ""); list = $0; next }
  listing && /^ / { list = list " " $0; next }
  { listing = 0 }
  paragraph && /^License:/ { sub(/^License: */, ""); n = split(list, p, " "); paragraph = 0
                             for (i = 1; i <= n; i++) if (p[i] != "*") print p[i] "\t" $0 }
  /^$/ { paragraph = 0 }' "$copyright")
[ -n "$patterns" ] || fail "no Files paragraphs in $copyright"

status=0
checked=0
while IFS= read -r manifest; do
  folder=$(dirname "${manifest#"$source"/}")
  # | file | ... rows of the tables, without the header and the rule.
  while IFS= read -r file; do
    # The name, in the manifest's folder or one below it (fuzz/seeds/jpeg/).
    path=$(cd "$source" && find "$folder" -name "$file" | head -n 1)
    [ -n "$path" ] || fail "$manifest names $file, which is not there"
    checked=$((checked + 1))
    covered=""
    while IFS=$'\t' read -r pattern licence; do
      # shellcheck disable=SC2053 # the pattern is a glob
      [[ $path == $pattern ]] && covered=$licence
    done <<<"$patterns"
    if [ -z "$covered" ]; then
      echo "FAIL: debian/copyright does not name $path"; status=1
    fi
  done < <(sed -n 's/^| \([^ |]*\.[a-z]*\) |.*/\1/p' "$manifest")
done < <(find "$source/samples" "$source/tests/fixtures" "$source/fuzz/seeds" -name MANIFEST.md)
[ $checked -gt 10 ] || fail "only $checked files named in the manifests"

# Each licence named in a Files paragraph has a paragraph with its text.
while IFS= read -r licence; do
  grep -qx "License: $licence" "$copyright" || {
    echo "FAIL: debian/copyright has no text of the licence $licence"; status=1
  }
done < <(cut -f2 <<<"$patterns" | sed 's/ or /\n/g; s/ and /\n/g' | sort -u)
[ $status -eq 0 ] && echo "debian/copyright names the $checked files from elsewhere and has their licences"
exit $status
