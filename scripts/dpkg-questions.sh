# shellcheck shell=bash
# What the build asks dpkg, sourced by scripts/setup-deps and the scripts in windows/. Every
# question is about one package of one architecture, so that the same package installed for a
# second architecture (libjpeg62-turbo-dev:arm64 beside the amd64 one, for a cross-build) or
# left behind with its configuration files changes no answer.
#
# A package is named NAME:ARCH, or NAME alone for the machine's own architecture or an
# architecture-independent package: the names dpkg-query -S gives, and what apt-get install
# takes a bare name for.

# Prints NAME:ARCH of the installed package PACKAGE; fails, printing nothing, when there is none.
dpkg_installed() {
  local name="${1%%:*}" arch=""
  case "$1" in *:*) arch="${1#*:}" ;; esac
  dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "$name" 2>/dev/null |
    awk -v name="$name" -v arch="$arch" -v native="$(dpkg --print-architecture)" '
      !found && $1 == name && $3 == "installed" &&
        (arch != "" ? $2 == arch : ($2 == native || $2 == "all")) { print $1 ":" $2; found = 1 }
      END { exit !found }'
}

# Prints FIELD (a dpkg-query field such as source:Version) of the installed package PACKAGE.
dpkg_field() {
  local package
  package="$(dpkg_installed "$1")" || { echo "dpkg: $1 is not installed" >&2; return 1; }
  dpkg-query -W -f="\${$2}" "$package"
}

# Prints NAME:ARCH of the installed package that holds FILE (an absolute path), the machine's
# own architecture first where packages of several hold it (a shared file of a multi-arch
# package). A diversion's lines name no owner.
dpkg_owner() {
  local owner
  owner="$(dpkg-query -S "$1" 2>/dev/null |
    awk -v file="$1" -v native="$(dpkg --print-architecture)" '
      found || /^diversion by / { next }
      {
        tail = ": " file
        if (length($0) <= length(tail) || substr($0, length($0) - length(tail) + 1) != tail) next
        n = split(substr($0, 1, length($0) - length(tail)), owners, ", ")
        for (i = 1; i <= n; i++) {
          if (owners[i] !~ /:/ || owners[i] ~ (":" native "$")) break
        }
        print (i <= n ? owners[i] : owners[1]); found = 1
      }')" || true
  [ -n "$owner" ] && dpkg_installed "$owner" ||
    { echo "dpkg: no installed package holds $1" >&2; return 1; }
}
