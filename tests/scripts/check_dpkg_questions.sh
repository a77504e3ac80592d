#!/usr/bin/env bash
# Runs the build's questions to dpkg (scripts/setup-deps, the Windows build's scripts and the
# zip's licence owner) against a stand-in dpkg first in PATH, on a machine with libjpeg's
# packages for amd64 alone and for amd64, arm64 and i386 together, and checks that each
# question gets the same one answer on both. Nothing is downloaded or built: the stand-in
# apt-get and cmake only write down what they are asked.   Usage: check_dpkg_questions.sh SOURCE
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-dpkg-XXXXXX")
scratch=$(cd "$scratch" && pwd -P)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The stand-ins. The machine is amd64; its packages are listed in status ("NAME ARCH STATE
# SOURCE VERSION"), the files' owners in owners (as dpkg-query -S prints them).
stub=$scratch/stub
mkdir -p "$stub/bin"
cat >"$stub/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
stub="$(dirname "$0")/.."
case "$1" in
  -S) shift
      lines=$(grep -F -- "$1" "$stub/owners") ||
        { echo "dpkg-query: no path found matching pattern $1" >&2; exit 1; }
      echo "$lines"; exit 0 ;;
  -W) shift ;;
  *) echo "stand-in dpkg-query: unknown question $*" >&2; exit 2 ;;
esac
format='${Package}\t${Version}\n'
case "$1" in
  -f=*|--showformat=*) format=${1#*=}; shift ;;
  -f|--showformat) format=$2; shift 2 ;;
esac
status=0
for wanted in "$@"; do
  name=${wanted%%:*} arch=""
  [[ $wanted == *:* ]] && arch=${wanted#*:}
  found=0
  while read -r package architecture state source version; do
    [ "$package" = "$name" ] && { [ -z "$arch" ] || [ "$architecture" = "$arch" ]; } || continue
    found=1
    out=$format
    out=${out//'${Package}'/$package}
    out=${out//'${Architecture}'/$architecture}
    out=${out//'${db:Status-Status}'/$state}
    want=install && [ "$state" = installed ] || want=deinstall
    out=${out//'${Status}'/"$want ok $state"}
    out=${out//'${Version}'/$version}
    out=${out//'${source:Package}'/$source}
    out=${out//'${source:Version}'/$version}
    [[ $out != *'${'* ]] || { echo "stand-in dpkg-query: unknown field in $format" >&2; exit 2; }
    printf '%b' "$out"
  done <"$stub/status"
  [ $found = 1 ] || { echo "dpkg-query: no packages found matching $wanted" >&2; status=1; }
done
exit $status
EOF
cat >"$stub/bin/dpkg" <<'EOF'
#!/usr/bin/env bash
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$(dirname "$0")/../foreign" ;;
  *) echo "dpkg $*" >>"$(dirname "$0")/../log" ;;
esac
EOF
# apt-get fails to fetch a source package, so that the libjpeg build stops after asking.
cat >"$stub/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$(dirname "$0")/../log"
case " $* " in *" source "*) exit 100 ;; esac
EOF
printf '#!/bin/sh\necho "cmake $*" >>"$(dirname "$0")/../log"; exit 1\n' >"$stub/bin/cmake"
printf '#!/bin/sh\necho 0\n' >"$stub/bin/id"  # setup-deps runs apt-get as if root
chmod +x "$stub/bin"/*

# The libjpeg.pc that pkg-config finds, standing for the amd64 one.
mkdir -p "$scratch/pc"
printf 'Name: libjpeg\nDescription: JPEG\nVersion: 2.1.5\n' >"$scratch/pc/libjpeg.pc"
pc=$scratch/pc/libjpeg.pc
winpthread=/usr/i686-w64-mingw32/lib/libwinpthread.a
shared=/usr/share/doc/libjpeg62-turbo-dev/copyright

# A machine with libjpeg's packages for each ARCH[=STATE] (STATE installed when not given) and
# everything else scripts/setup-deps asks for the groups tool and windows.
machine() {
  : >"$stub/log"
  local entry arch state owners=""
  {
    for entry in "$@"; do
      arch=${entry%%=*} state=installed
      [[ $entry == *=* ]] && state=${entry#*=}
      echo "libjpeg62-turbo-dev $arch $state libjpeg-turbo 1:2.1.5-2"
      echo "libjpeg-dev $arch $state libjpeg-turbo 1:2.1.5-2"
      [ "$state" = installed ] && owners+="${owners:+, }libjpeg62-turbo-dev:$arch"
    done
    for p in build-essential cmake pkg-config g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
             mingw-w64-tools nasm zip wine wine64; do
      echo "$p amd64 installed $p 1.0-1"
    done
    echo "dpkg-dev all installed dpkg 1.21.22"
    echo "mingw-w64-i686-dev all installed mingw-w64 10.0.0-3"
    echo "googletest all installed googletest 1.12.1-0.2"
    echo "wine32 i386 installed wine 8.0~repack-4"
  } >"$stub/status"
  printf '%s\n' "$@" | sed -n 's/=.*//; /^amd64$/!p' >"$stub/foreign"
  {
    [[ " $* " == *" amd64 "* ]] && echo "libjpeg62-turbo-dev:amd64: $pc"
    echo "diversion by mingw-w64-tools from: $winpthread"
    echo "diversion by mingw-w64-tools to: $winpthread.real"
    echo "mingw-w64-i686-dev: $winpthread"
    echo "$owners: $shared"
  } >"$stub/owners"
}
asked() { PATH="$stub/bin:$PATH" "$@" >"$stub/out" 2>&1; }

# What each question answers; the same on every machine that has libjpeg for amd64.
same_answers() {
  local name=$1 got
  shift
  machine "$@"

  asked env PKG_CONFIG_LIBDIR="$scratch/pc" \
    bash "$source_dir/windows/build-libjpeg-turbo.sh" "$scratch/jpeg" "$scratch/deps" 1 || true
  got=$(sed -n 's/^apt-get .* source //p' "$stub/log")
  [ "$got" = "libjpeg-turbo=1:2.1.5-2" ] ||
    fail "$name: the libjpeg build fetches '$got':"$'\n'"$(cat "$stub/out")"

  mkdir -p "$scratch/deps" && touch "$scratch/deps/.googletest-1.12.1-0.2"
  asked bash "$source_dir/windows/build-googletest.sh" "$scratch/gtest" "$scratch/deps" 1 ||
    fail "$name: the GoogleTest build misses its stamp:"$'\n'"$(cat "$stub/out")"

  local question answer
  while read -r file answer; do
    question=$(PATH="$stub/bin:$PATH" bash -c '. "$1"; dpkg_owner "$2"' _ \
               "$source_dir/scripts/dpkg-questions.sh" "$file" 2>&1) || true
    [ "$question" = "$answer" ] || fail "$name: the owner of $file is '$question', not $answer"
  done <<<"$pc libjpeg62-turbo-dev:amd64
$winpthread mingw-w64-i686-dev:all
$shared libjpeg62-turbo-dev:amd64"

  : >"$stub/log"
  asked bash "$source_dir/scripts/setup-deps" tool windows ||
    fail "$name: setup-deps failed:"$'\n'"$(cat "$stub/out")"
  ! grep -q . "$stub/log" || fail "$name: setup-deps installs:"$'\n'"$(cat "$stub/log")"
}
same_answers "amd64 alone" amd64
same_answers "amd64, arm64 and i386" arm64 amd64 i386=config-files

# A bare name means the machine's own architecture: the arm64 package alone is not the one the
# build needs, and one left with its configuration files is not installed.
for only in arm64 amd64=config-files; do
  machine $only
  asked bash "$source_dir/scripts/setup-deps" tool || fail "$only: setup-deps failed: $(cat "$stub/out")"
  grep -q -- "install -y --no-install-recommends libjpeg-dev\$" "$stub/log" ||
    fail "$only: setup-deps does not install libjpeg-dev:"$'\n'"$(cat "$stub/log")"
done
echo "ok"
