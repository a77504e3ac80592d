#!/usr/bin/env bash
# Cross-builds GoogleTest for 32-bit Windows from the sources of Debian's googletest package
# (/usr/src/googletest, installed with libgtest-dev) and installs it into DEPS. Does nothing
# when DEPS already holds the build of that version.
#
#   windows/build-googletest.sh BUILD_FOLDER DEPS JOBS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mkdir -p "$1" && cd "$1" && pwd)"
deps="$(mkdir -p "$2" && cd "$2" && pwd)"
jobs="${3:-4}"
. "$here/../scripts/dpkg-questions.sh"

version="$(dpkg_field googletest Version)"
stamp="$deps/.googletest-$version"
if [ -f "$stamp" ]; then exit 0; fi

cmake -S /usr/src/googletest -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$deps" \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
  >"$work/configure.log"
cmake --build "$work/build" -j "$jobs" >"$work/build.log"
cmake --install "$work/build" >"$work/install.log"
touch "$stamp"
