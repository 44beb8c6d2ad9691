#!/usr/bin/env bash
# Installs the build into a fresh staging prefix, all components:
#   stage.sh BUILD_DIR STAGE
set -euo pipefail
build=$1 stage=$2
rm -rf "$stage"
mkdir -p "$(dirname "$stage")"
cmake --install "$build" --prefix "$stage" >"$stage.log" || { cat "$stage.log"; exit 1; }
echo "staged into $stage"
