#!/usr/bin/env bash
# Sources the bash completion into a bash run and asks it as bash does: the command line up to
# the cursor (COMP_LINE, COMP_POINT) and its words split at blanks and colons (COMP_WORDS,
# COMP_CWORD), in a folder with three subfolders. Checks what it offers (COMPREPLY), and that
# it is registered for bildgroesse.
#   Usage: check_completion.sh COMPLETION-FILE
set -euo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/klein" "$scratch/kalt" "$scratch/mit Leerzeichen" "$scratch/klein/tief"
touch "$scratch/keine-Datei.jpg"
cd "$scratch"

# What the completion offers after LINE, sorted, one per line: what bash puts in place of the
# text after the last blank or colon. bash's word split is imitated: blanks separate, and each
# colon is a word of its own.
offers() {
  bash -c '
    source "$1" || exit 1
    [ "$(complete -p bildgroesse)" = "complete -F _bildgroesse bildgroesse" ] ||
      { echo "not registered: $(complete -p bildgroesse 2>&1)"; exit 1; }
    COMP_LINE=$2 COMP_POINT=${#2}
    read -r -a COMP_WORDS <<<"${2//:/ : }"
    [[ $2 == *[[:space:]] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _bildgroesse
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$1"
}

status=0
# line | what it offers, separated by spaces
while IFS='|' read -r line expected; do
  got=$(offers "$line" | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: after '$line' it offers '$got', not '$expected'"
    status=1
  fi
done <<'EOF'
bildgroesse |d:
bildgroesse d|d:
bildgroesse h|
bildgroesse d:|kalt/ klein/ mit\ Leerzeichen/
bildgroesse d:kl|klein/
bildgroesse d:klein/|klein/tief/
bildgroesse d:mit|mit\ Leerzeichen/
bildgroesse d: |b: h:
bildgroesse d:klein |b: h:
bildgroesse d:klein b|b:
bildgroesse d:klein n|
bildgroesse d:klein h:6|
bildgroesse d:klein h:600 |n:
bildgroesse d:klein b:600 n|n:
bildgroesse d:klein b:600 n:|
bildgroesse d:klein b:600 n:x |
EOF
[ $status -eq 0 ] && echo "the completion offers the letters of each argument and the folders after d:"
exit $status
