#!/usr/bin/env bash
# Takes screenshots of the finder window and every dialog on a virtual X
# display (Xvfb): screenshots.sh PROGRAM OUTPUT_DIR. PROGRAM is the
# app_screenshots test program, which opens no sockets.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM OUTPUT_DIR" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (package xvfb)" >&2; exit 1; }
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$1" "$2"
