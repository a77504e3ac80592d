#!/usr/bin/env bash
# Runs two builds of the tool over the same photos at several sizes and compares, byte for
# byte, what each gives: the output file, the report lines and the exit code.
#
#   arm64/compare-outputs.sh REFERENCE_TOOL TOOL FOLDER...
#
# Every *.jpg of each folder is resized alone (a batch ends at its first failing photo), once
# for each size. EMULATOR (such as qemu-aarch64) runs TOOL under it; SIZES (default
# "h:600 b:123 h:37") and JOBS (parallel runs, default the processors) may be set. Prints each
# difference and one line "compare-outputs: files=N different=M runs=R runs-different=D"
# (files: the runs that wrote a photo); exits 1 when anything differs, unless STRICT=0.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 REFERENCE_TOOL TOOL FOLDER..." >&2; exit 2; }
reference=$(readlink -f "$1")
tool=$(readlink -f "$2")
shift 2
sizes=${SIZES:-"h:600 b:123 h:37"}
jobs=${JOBS:-$(nproc)}
emulator=${EMULATOR:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One photo at one size with both builds, each in a folder of its own; prints one line:
# "<photo> <size> <output: none, same or different> <report and exit code: same or different>".
one_run() {
  local photo=$1 size=$2 where
  where=$(mktemp -d "$scratch/run.XXXXXX")
  local side
  for side in reference tool; do
    mkdir "$where/$side"
    cp "$photo" "$where/$side/"
    local command=("$reference")
    [ "$side" = tool ] && command=($emulator "$tool")
    local status=0
    (cd "$where/$side" && timeout 600 "${command[@]}" d:out "$size" n:x </dev/null \
       >"$where/$side.out" 2>&1) || status=$?
    echo "exit $status" >>"$where/$side.out"
    # The code position in a fault report differs between any two builds.
    sed -i -E 's/ bei [0-9A-F]{8}\./ bei XXXXXXXX./g' "$where/$side.out"
  done
  local output=none report=same
  if [ -e "$where/reference/out/x1.jpg" ] || [ -e "$where/tool/out/x1.jpg" ]; then
    output=same
    cmp -s "$where/reference/out/x1.jpg" "$where/tool/out/x1.jpg" || output=different
  fi
  cmp -s "$where/reference.out" "$where/tool.out" || report=different
  echo "$photo $size $output $report"
  rm -rf "$where"
}
export -f one_run
export reference tool emulator scratch

for folder in "$@"; do
  for photo in "$folder"/*.jpg; do
    for size in $sizes; do printf '%s\0%s\0' "$photo" "$size"; done
  done
done | xargs -0 -n 2 -P "$jobs" bash -c 'one_run "$0" "$1"' >"$scratch/results"

awk '$3 == "different" || $4 == "different" {
       print "DIFF " $1 " " $2 ($3 == "different" ? " output" : "") ($4 == "different" ? " report" : "")
     }
     { runs++ } $3 != "none" { files++ } $3 == "different" { different++ }
     $4 == "different" { reports++ }
     END { printf "compare-outputs: files=%d different=%d runs=%d runs-different=%d\n",
                  files, different, runs, reports
           exit (different + reports > 0) }' "$scratch/results" ||
  [ "${STRICT:-1}" = 0 ]
