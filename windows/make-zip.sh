#!/usr/bin/env bash
# Packs the Windows build for its users into WINDOWS_FOLDER/bildgroesse-<version>-win32.zip:
# the .exe, the batch file for Explorer's "Send to" menu (Fotos verkleinern.cmd), the readme in
# German (LIESMICH.txt) and English (README.txt), the tool's licence and the licence texts of
# what the .exe carries inside (libjpeg-turbo, MinGW-w64's run-time code). Then checks
# what went in: the listing, the line ends and the Independent JPEG Group's sentence.
#
#   windows/make-zip.sh WINDOWS_FOLDER        (after make windows)
#
# The .exe loses only its symbol table (its code, data and link time stay as built). The texts are
# UTF-8 with a byte-order mark, so that every Notepad shows the umlauts, and end their lines
# with CR LF; the batch file is plain ASCII with CR LF, as cmd reads it. Every entry is dated
# to the last commit, and two builds of one commit give the same zip.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
folder="$(cd "$1" && pwd)"
cache="$folder/build/CMakeCache.txt"
deps="$folder/deps"
[ -f "$cache" ] && [ -f "$folder/bildgroesse.exe" ] || {
  echo "make-zip: no Windows build in $1 (make windows first)" >&2
  exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
version="$(cache_value BG_BUILT_VERSION)"
strip="$(cache_value CMAKE_STRIP)"
compiler="$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$folder"/build/CMakeFiles/*/CMakeCXXCompiler.cmake |
            head -n 1)"
jpeg_version="$(PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" pkg-config --modversion libjpeg)"
# MinGW-w64's start-up code and thread library are linked in statically; their Debian package
# records the licences.
winpthread="$(realpath "$("$compiler" -print-file-name=libwinpthread.a)")"
. "$here/../scripts/dpkg-questions.sh"
mingw_package="$(dpkg_owner "$winpthread")"
mingw_copyright="/usr/share/doc/${mingw_package%%:*}/copyright"

name="bildgroesse-$version-win32"
zip="$folder/$name.zip"
stage="$folder/zip/$name"
# One zip in the folder, that of this build.
rm -rf "$stage" "$folder"/bildgroesse-*-win32.zip
mkdir -p "$stage/licenses"

# Each line of = or - under a title as long as the title, in characters: the version filled in
# into a title changes its length.
underline_titles() {
  local LC_ALL=C.UTF-8 line title=""
  while IFS= read -r line; do
    if [[ -n $title && $line =~ ^(=+|-+)$ ]]; then
      line=$(printf '%*s' "${#title}" '' | tr ' ' "${line:0:1}")
    fi
    printf '%s\n' "$line"
    title=$line
  done
}

# A text for Windows: byte-order mark, CR LF, the placeholders filled in.
windows_text() {
  {
    printf '\357\273\277'
    sed -e 's/\r$//' -e "s/@VERSION@/$version/g" -e "s/@JPEG_VERSION@/$jpeg_version/g" "$1" |
      underline_titles | sed -e 's/$/\r/'
  } > "$2"
}

# A batch file for cmd: CR LF, no byte-order mark (cmd would take it for part of the first line).
batch_file() {
  sed -e 's/\r$//' -e 's/$/\r/' "$1" > "$2"
}

"$strip" --strip-all --preserve-dates -o "$stage/bildgroesse.exe" "$folder/bildgroesse.exe"
batch_file "$here/release/Fotos verkleinern.cmd" "$stage/Fotos verkleinern.cmd"
windows_text "$here/release/LIESMICH.txt" "$stage/LIESMICH.txt"
windows_text "$here/release/README.txt" "$stage/README.txt"
windows_text "$here/../LICENSE" "$stage/licenses/bildgroesse.txt"
windows_text "$deps/libjpeg-turbo-LICENSE.md" "$stage/licenses/libjpeg-turbo.txt"
windows_text "$deps/libjpeg-turbo-README.ijg" "$stage/licenses/libjpeg-turbo-README-ijg.txt"
windows_text "$mingw_copyright" "$stage/licenses/mingw-w64.txt"

entries=(bildgroesse.exe "Fotos verkleinern.cmd" LIESMICH.txt README.txt licenses/bildgroesse.txt licenses/libjpeg-turbo.txt
         licenses/libjpeg-turbo-README-ijg.txt licenses/mingw-w64.txt)
epoch="${SOURCE_DATE_EPOCH:-$("$here/../scripts/version" --date)}"
# The same zip whatever the umask, the time zone and the files' own times: the modes set here,
# every entry dated to the commit in UTC (a zip keeps its times without a zone), and no extra
# fields (zip -X), which would carry the files' owners and their change times.
chmod -R u=rwX,go=rX "$stage"
(cd "$stage" && touch -d "@$epoch" "${entries[@]}" && TZ=UTC zip -q -X -D "$zip" "${entries[@]}")

# What the zip holds, read back from the zip itself.
check="$folder/zip/check"
rm -rf "$check" && mkdir -p "$check"
fail() { echo "make-zip: $zip: $*" >&2; exit 1; }
listed="$(cd "$check" && cmake -E tar tf "$zip")"
[ "$listed" = "$(printf '%s\n' "${entries[@]}")" ] || fail "holds"$'\n'"$listed"
(cd "$check" && cmake -E tar xf "$zip")
[ "$(head -c 2 "$check/bildgroesse.exe")" = MZ ] || fail "bildgroesse.exe is no Windows program"
for entry in "${entries[@]}"; do
  case "$entry" in
    *.txt) [ "$(head -c 3 "$check/$entry" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
             fail "$entry has no byte-order mark" ;;
    *.cmd) ! LC_ALL=C grep -q '[^ -~'$'\r'']' "$check/$entry" || fail "$entry is not plain ASCII" ;;
    *) continue ;;
  esac
  if grep -q $'[^\r]$' "$check/$entry" || grep -q '^$' "$check/$entry"; then
    fail "$entry has a line without CR LF"
  fi
done
for entry in README.txt licenses/libjpeg-turbo.txt licenses/libjpeg-turbo-README-ijg.txt; do
  tr -d '\r' <"$check/$entry" | tr '\n' ' ' | tr -s ' ' |
    grep -qi 'this software is based in part on the work of the Independent JPEG Group' ||
    fail "$entry lacks the Independent JPEG Group's sentence"
done
for entry in LIESMICH.txt README.txt; do
  grep -q "bildgroesse $version " "$check/$entry" || fail "$entry names no version $version"
  ! grep -q '@[A-Z_]*@' "$check/$entry" || fail "$entry keeps a placeholder"
  text=$(tail -c +4 "$check/$entry" | tr -d '\r')
  [ "$(underline_titles <<<"$text")" = "$text" ] || fail "$entry underlines a title to another length"
done
rm -rf "$check"

if command -v unzip >/dev/null; then unzip -l "$zip"; else cmake -E tar tvf "$zip"; fi
