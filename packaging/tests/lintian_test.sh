#!/usr/bin/env bash
# lintian's verdict on the packages: no error, no hardening-* tag (every
# program and library is built with the hardening flags), no
# no-symbols-control-file, and no package that brings overrides of its own.
# The other warnings and notes are shown.
#   lintian_test.sh DEBS
set -euo pipefail
debs=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
shopt -s nullglob
packages=("$debs"/*.deb)
[ ${#packages[@]} -gt 0 ] || fail "no packages in $debs"
for deb in "${packages[@]}"; do
  if dpkg-deb -c "$deb" | grep -q 'usr/share/lintian/overrides'; then
    fail "$(basename "$deb") brings lintian overrides"
  fi
done
# --fail-on error: notes and warnings are listed but do not fail.
status=0
report=$(lintian --allow-root --fail-on error --display-info --no-tag-display-limit "${packages[@]}") || status=$?
echo "$report"
[ "$status" -eq 0 ] || fail "lintian reports errors"
refused=$(grep -E '^[EWIXPO]: [^ ]+: (hardening-[a-z-]+|no-symbols-control-file)( |$)' <<<"$report" || true)
[ -z "$refused" ] || fail "lintian finds what these packages must not have:
$refused"
echo "lintian: no errors in ${#packages[@]} packages"
