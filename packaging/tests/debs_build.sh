#!/usr/bin/env bash
# Makes the Debian packages from the build, into a folder of their own:
#   debs_build.sh BUILD_DIR DEBS
set -euo pipefail
build=$1 debs=$2
rm -rf "$debs"
mkdir -p "$debs"
cpack --config "$build/CPackConfig.cmake" -B "$debs" >"$debs/cpack.log" 2>&1 || { cat "$debs/cpack.log"; exit 1; }
rm -rf "$debs/_CPack_Packages"
ls "$debs"/*.deb
