#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds its Debian package, checks that both
# hold exactly the tool, its two manual pages, its bash completion, its documentation, licence
# and changelog, all with the build's version, and runs the installed tool and the packaged one
# on a sample photo. Then make install's and make uninstall's script, into a prefix of which
# some folders exist: uninstall removes the files and the folders the install made, and only
# those.
#   Usage: check_install.sh BUILD-FOLDER SAMPLE.jpg VERSION SOURCE-FOLDER
set -euo pipefail
build=$1
sample=$2
version=$3
source=$4
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
expected="bin/bildgroesse
share/bash-completion/completions/bildgroesse
share/doc/bildgroesse/LICENSE
share/doc/bildgroesse/README.md
share/doc/bildgroesse/changelog.gz
share/man/de/man1/bildgroesse.1.gz
share/man/man1/bildgroesse.1.gz"
# The package has the licence in Debian's copyright file, and lintian's override.
expected_in_package="$(sed -e 's|/LICENSE$|/copyright|' <<<"$expected"
                       echo share/lintian/overrides/bildgroesse)"
expected_in_package="$(sort <<<"$expected_in_package")"

# The tool found under ROOT makes a sample smaller, and its report line says so.
runs_on_sample() {
  local root=$1 work=$scratch/run-$2
  mkdir -p "$work" && cp "$sample" "$work/photo.jpg"
  local out
  out=$(cd "$work" && "$root/bin/bildgroesse" d:klein h:120 n:x </dev/null | tr -d '\r')
  grep -qx "photo.jpg Groesse: 640 x 480 geaendert nach: 160 x 120 als x1.jpg" <<<"$out" ||
    fail "$2: unexpected report: $out"
  [ "$(head -c 2 "$work/klein/x1.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] ||
    fail "$2: klein/x1.jpg is no JPEG"
}

# The one version in the tool, in both manual pages and in the changelog's top entry.
carries_version() {
  local root=$1
  strings "$root/bin/bildgroesse" | grep -x "bildgroesse $version" >/dev/null || fail "$2: the tool has no version $version"
  for page in man/man1 man/de/man1; do
    zcat "$root/share/$page/bildgroesse.1.gz" | grep "^\.TH BILDGROESSE 1 \"[0-9-]*\" \"bildgroesse $version\"" >/dev/null ||
      fail "$2: $page/bildgroesse.1.gz names no version $version"
  done
  local top
  top=$(zcat "$root/share/doc/bildgroesse/changelog.gz" | sed -n 1p)
  [[ $top == "bildgroesse ($version) "* ]] || fail "$2: changelog.gz starts with $top"
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
tree=$(cd "$scratch/prefix" && find . -type f -printf '%P\n' | sort)
[ "$tree" = "$expected" ] || fail "install tree:"$'\n'"$tree"
runs_on_sample "$scratch/prefix" installed
carries_version "$scratch/prefix" installed

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/bildgroesse_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub("^\\./usr/", "", $6); print $6 }' | sort)
[ "$contents" = "$expected_in_package" ] || fail "package contents:"$'\n'"$contents"
[ "$(dpkg-deb -f "$deb" Package)" = bildgroesse ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
[ "$(basename "$deb")" = "bildgroesse_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] || fail "package file name $deb"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libjpeg" <<<"$depends" || fail "no libjpeg in Depends: $depends"
for field in Version Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "empty $field"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
runs_on_sample "$scratch/unpacked/usr" packaged
carries_version "$scratch/unpacked/usr" packaged

# make install into a prefix where share/man and a foreign file in share/doc exist already.
root=$scratch/destdir prefix=/opt/bg manifest=$scratch/manifest.txt
mkdir -p "$root$prefix/share/man" "$root$prefix/share/doc" && touch "$root$prefix/share/doc/other"
before=$(cd "$root" && find . | sort)
DESTDIR=$root "$source/scripts/install-tree" install "$build" "$prefix" "$manifest" >/dev/null
DESTDIR=$root "$source/scripts/install-tree" install "$build" "$prefix" "$manifest" >/dev/null
[ "$(cd "$root$prefix" && find . -type f -printf '%P\n' | grep -v '^share/doc/other$' | sort)" = "$expected" ] ||
  fail "make install into $prefix"
DESTDIR=$root "$source/scripts/install-tree" uninstall "$prefix" "$manifest" >/dev/null
after=$(cd "$root" && find . | sort)
[ "$after" = "$before" ] || fail "make uninstall left or removed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
echo "install tree, package, installed tool and uninstall: fine"
