#!/usr/bin/env bash
# Runs the zip's "Fotos verkleinern.cmd" under Wine's cmd as Explorer's "Send to" menu starts
# it, from a folder with blanks and umlauts, on two sent folders with blanks and umlauts: one
# of photos, one whose photo is no JPEG. The size set in the file's first lines holds, the
# results land in each folder's subfolder, and after the failure the file still reaches its
# end, where it waits for a key.
#   Usage: check_send_to.sh ZIP WINDOWS-BUILD-FOLDER SAMPLE.jpg
set -euo pipefail
zip=$(realpath "$1")
windows=$(realpath "$2")
sample=$3
wine=("$(dirname "$0")/../../windows/wine.sh" "$windows/wine")
launcher=$windows/build/tests/launcher.exe
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-send-to-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Installed as LIESMICH.txt says: the zip unpacked into a folder of one's choice.
program="$scratch/Programme äö/bildgroesse"
mkdir -p "$program"
(cd "$program" && cmake -E tar xf "$zip")
batch="$program/Fotos verkleinern.cmd"
sed -i 's/^set "GROESSE=.*"\r$/set "GROESSE=h:120"\r/' "$batch"
grep -q '^set "GROESSE=h:120"'$'\r''$' "$batch" || fail "no GROESSE line to set in $batch"

photos="$scratch/Meine Fotos äöü"
broken="$scratch/Urlaub & Ärger"
mkdir -p "$photos" "$broken"
cp "$sample" "$photos/Strand.jpg"
echo "kein JPEG" >"$broken/Bild.jpg"

# What Explorer does with a batch file in "Send to": cmd /c with the file and the folders, each
# quoted, in the system's ANSI code page.
windows_path() { printf 'Z:%s' "${1//\//\\}" | iconv -f UTF-8 -t CP1252; }
hex() { od -An -tx1 -v | tr -d ' \n'; }
command_line=$( { printf 'cmd.exe /c ""'; windows_path "$batch"; printf '" "'; windows_path "$photos"
                  printf '" "'; windows_path "$broken"; printf '""'; } | hex)
program_hex=$(printf 'C:\\windows\\system32\\cmd.exe' | hex)
"${wine[@]}" start
status=0
printf '\r\n' | "${wine[@]}" run "$launcher" - "$program_hex" "$command_line" >"$scratch/out" 2>&1 || status=$?
"${wine[@]}" stop
out=$(tr -d '\r' <"$scratch/out" | iconv -f CP1252 -t UTF-8)

[ "$status" -eq 0 ] || fail "exit code $status:"$'\n'"$out"
grep -qx "Strand.jpg Groesse: 640 x 480 geaendert nach: 160 x 120 als M_Strand.jpg" <<<"$out" ||
  fail "no report line for the photo:"$'\n'"$out"
[ "$(head -c 2 "$photos/klein/M_Strand.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] ||
  fail "no result in $photos/klein"
grep -q "^Exception EJPEG " <<<"$out" || fail "no failure report for the broken photo:"$'\n'"$out"
tail -n 3 <<<"$out" | grep -qx "Fertig, mit Fehlern." || fail "the file did not reach its end:"$'\n'"$out"
echo "Fotos verkleinern.cmd under Wine's cmd: fine"
