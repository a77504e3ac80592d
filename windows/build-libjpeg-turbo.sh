#!/usr/bin/env bash
# Cross-builds libjpeg-turbo for 32-bit Windows as a static library, from Debian's own source
# package of the version the Linux build links (its Debian patches applied), and installs it
# into DEPS. Does nothing when DEPS already holds that version.
#
#   windows/build-libjpeg-turbo.sh BUILD_FOLDER DEPS JOBS
#
# The source comes through a private apt configuration under BUILD_FOLDER/apt: the machine's own
# sources with the type changed to deb-src. No setting of the system changes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mkdir -p "$1" && cd "$1" && pwd)"
deps="$(mkdir -p "$2" && cd "$2" && pwd)"
jobs="${3:-4}"
. "$here/../scripts/dpkg-questions.sh"

# The Debian package that gives the Linux build its libjpeg (through pkg-config), and the
# source package and version it was built from.
pc_file="$(pkg-config --variable=pcfiledir libjpeg)/libjpeg.pc"
binary="$(dpkg_owner "$(realpath "$pc_file")")"
package="$(dpkg_field "$binary" source:Package)"
version="$(dpkg_field "$binary" source:Version)"
stamp="$deps/.libjpeg-turbo-$version"
if [ -f "$stamp" ]; then exit 0; fi

apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/preferences.d"
sources="$apt_dir/sources.list"
: > "$sources"
# One-line lists: "deb [options] uri suite components" -> "deb-src ...".
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >> "$sources"
done
# deb822 lists: one stanza per source, "Types: deb" -> "Types: deb-src".
for list in /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] || continue
  awk '
    /^[[:space:]]*$/ { if (stanza != "" && deb) print stanza "\n"; stanza = ""; deb = 0; next }
    /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1; $0 = "Types: deb-src" }
    { stanza = stanza $0 "\n" }
    END { if (stanza != "" && deb) print stanza }
  ' "$list" > "$apt_dir/parts/$(basename "$list")"
done
apt_options=(
  -o "Dir::Etc::SourceList=$sources"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_options[@]}" -q update
rm -rf "$work/source" && mkdir -p "$work/source"
(cd "$work/source" && apt-get "${apt_options[@]}" -q source "$package=$version")
tree="$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)"
[ -n "$tree" ] || { echo "no unpacked source of $package $version" >&2; exit 1; }

# dpkg-source has applied the Debian patches (a 3.0 quilt package) while unpacking.
cmake -S "$tree" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$deps" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF \
  -DREQUIRE_SIMD=ON \
  >"$work/configure.log"
cmake --build "$work/build" -j "$jobs" >"$work/build.log"
cmake --install "$work/build" >"$work/install.log"
cp "$tree/LICENSE.md" "$deps/libjpeg-turbo-LICENSE.md"
cp "$tree/README.ijg" "$deps/libjpeg-turbo-README.ijg"
touch "$stamp"
