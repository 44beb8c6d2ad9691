#!/usr/bin/env bash
# Checks the Debian packages' contents and control fields, then unpacks them
# into a scratch root (dpkg -x; nothing is installed on this machine) and
# checks that the unpacked files work from their paths.
#   deb_contents_test.sh DEBS WORK VERSION LIBDIR LIBRARY_VERSION CONSUMER_SOURCE
set -euo pipefail
debs=$1 work=$2 version=$3 libdir=$4 libversion=$5 consumer=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0
arch=$(dpkg --print-architecture)
rm -rf "$work"
mkdir -p "$work"

# What each package must hold (paths below /usr). The application's package
# is checked only where it was built.
required() {
  cat <<LIST
liborvo1 $libdir/liborvo.so.1
liborvo1 $libdir/liborvo.so.$libversion
liborvo1 $libdir/liborvo-platform.so.1
liborvo1 $libdir/liborvo-platform.so.$libversion
liborvo-dev include/orvo/orvo.h
liborvo-dev include/orvo/platform.h
liborvo-dev $libdir/liborvo.so
liborvo-dev $libdir/liborvo-platform.so
liborvo-dev $libdir/cmake/Orvo/OrvoConfig.cmake
liborvo-dev $libdir/cmake/Orvo/OrvoConfigVersion.cmake
liborvo-dev $libdir/cmake/Orvo/OrvoTargets.cmake
liborvo-dev $libdir/pkgconfig/orvo.pc
liborvo-dev $libdir/pkgconfig/orvo-platform.pc
orvo-tools bin/orvo-simulator
orvo-tools share/man/man1/orvo-simulator.1.gz
orvo-tools share/ansible/roles/orvo/tasks/gather.yml
orvo-tools share/ansible/roles/orvo/tasks/apply.yml
orvo-tools lib/systemd/system/orvo-metrics.service
orvo-tools lib/systemd/system/orvo-metrics.timer
orvo-tools share/orvo-tools/prometheus/orvo.rules.yml
brisel-utility bin/brisel-utility
brisel-utility share/applications/brisel-utility.desktop
brisel-utility share/metainfo/org.brisel.utility.metainfo.xml
brisel-utility share/man/man1/brisel-utility.1.gz
LIST
  for size in 16 32 48 64 128 256; do
    echo "brisel-utility share/icons/hicolor/${size}x$size/apps/brisel-utility.png"
  done
  echo "brisel-utility share/icons/hicolor/scalable/apps/brisel-utility.svg"
}

packages="liborvo1 liborvo-dev orvo-tools"
[ -e "$debs/brisel-utility_${version}_$arch.deb" ] && packages="$packages brisel-utility"
: >"$work/all-paths"
for package in $packages; do
  deb=$debs/${package}_${version}_$arch.deb
  [ -f "$deb" ] || { fail "no package $deb"; continue; }
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's#^\./##' -e '/\/$/d' | sort >"$work/$package.paths"
  sed "s#^#$package #" "$work/$package.paths" >>"$work/all-paths"
  for path in copyright changelog.gz; do
    grep -q -x "usr/share/doc/$package/$path" "$work/$package.paths" || fail "$package lacks /usr/share/doc/$package/$path"
  done
  outside=$(grep -v '^usr/' "$work/$package.paths" || true)
  [ -z "$outside" ] || fail "$package installs outside /usr: $outside"
  # Every program comes with its manual page, in the same package.
  for program in $(sed -n 's#^usr/bin/##p' "$work/$package.paths"); do
    grep -q -x "usr/share/man/man1/$program.1.gz" "$work/$package.paths" || fail "$package: $program has no manual page"
  done
  for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$package has no $field"
  done
done
while read -r package path; do
  [[ " $packages " == *" $package "* ]] || continue
  grep -q -x "usr/$path" "$work/$package.paths" || fail "$package lacks /usr/$path"
done < <(required)
# The metrics units are installed, never enabled or started by the package.
if [[ " $packages " == *" orvo-tools "* ]]; then
  mkdir -p "$work/orvo-tools.control"
  dpkg-deb -e "$debs/orvo-tools_${version}_$arch.deb" "$work/orvo-tools.control"
  if grep -l -E 'systemctl|deb-systemd-(helper|invoke)|invoke-rc\.d' "$work/orvo-tools.control"/* 2>/dev/null; then
    fail "orvo-tools enables or starts a unit"
  fi
fi
# The split: no file in two packages; shared libraries only in the runtime
# package, headers and .so links only in the development package.
duplicates=$(awk '{print $2}' "$work/all-paths" | sort | uniq -d)
[ -z "$duplicates" ] || fail "files in two packages: $duplicates"
misplaced=$(grep -E '\.so\.[0-9]' "$work/all-paths" | grep -v '^liborvo1 ' || true)
[ -z "$misplaced" ] || fail "shared libraries outside liborvo1: $misplaced"
misplaced=$(grep -E '(/include/|\.so$|\.pc$|/cmake/)' "$work/all-paths" | grep -v '^liborvo-dev ' || true)
[ -z "$misplaced" ] || fail "development files outside liborvo-dev: $misplaced"

# Dependencies: the development package on exactly this runtime package; the
# programs on the runtime package (as dpkg-shlibdeps found, from the shlibs
# that the runtime package declares) and on nothing of this build by hand.
depends() { dpkg-deb -f "$debs/${1}_${version}_$arch.deb" Depends; }
[[ ", $(depends liborvo-dev), " == *", liborvo1 (= $version), "* ]] ||
  fail "liborvo-dev does not depend on liborvo1 (= $version): $(depends liborvo-dev)"
if [[ " $packages " == *" brisel-utility "* ]]; then
  [[ ", $(depends brisel-utility), " == *", liborvo1 (>= $version), "* ]] ||
    fail "brisel-utility does not depend on liborvo1: $(depends brisel-utility)"
fi
[[ "$(depends liborvo1)" == *libc6* ]] || fail "liborvo1's dependencies were not computed: $(depends liborvo1)"
[[ "$(depends liborvo1)" != *liborvo1* ]] || fail "liborvo1 depends on itself"
control=$work/liborvo1.control
dpkg-deb -e "$debs/liborvo1_${version}_$arch.deb" "$control"
for lib in liborvo liborvo-platform; do
  grep -q -x "$lib 1 liborvo1 (>= $version)" "$control/shlibs" || fail "liborvo1's shlibs does not declare $lib"
done
grep -q -x 'activate-noawait ldconfig' "$control/triggers" || fail "liborvo1 does not trigger ldconfig"

# Unpacked: stripped programs and libraries whose needs are all met, valid
# desktop files, readable manual pages, and a program built with the
# unpacked development files.
root=$work/root
for package in $packages; do
  dpkg -x "$debs/${package}_${version}_$arch.deb" "$root"
done
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  if readelf -S "$file" | grep -q -E '\.(symtab|debug_info)'; then fail "$file is not stripped"; fi
  missing=$(LD_LIBRARY_PATH="$root/usr/$libdir" ldd "$file" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$file needs what no package brings: $missing"
done < <(find "$root/usr/bin" "$root/usr/lib" -type f -print0)
# The changelog's latest entry (and the AppStream release) name this version.
latest=$(zcat "$root/usr/share/doc/liborvo1/changelog.gz" | head -1)
[[ "$latest" == "brisel-utility ($version) "* ]] || fail "the changelog's latest entry is not $version: $latest"
for page in "$root"/usr/share/man/man1/*.gz; do
  zcat "$page" | grep -q '^\.TH ' || fail "$page is not a manual page"
done
if [[ " $packages " == *" brisel-utility "* ]]; then
  desktop-file-validate "$root/usr/share/applications/brisel-utility.desktop" || fail "desktop-file-validate"
  metainfo=$root/usr/share/metainfo/org.brisel.utility.metainfo.xml
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli"
  grep -m1 '<release ' "$metainfo" | grep -q -F "version=\"$version\"" || fail "the AppStream data's latest release is not $version"
  for size in 16 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/brisel-utility.png
    file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not $size x $size: $(file -b "$png")"
  done
fi
"$here/consumer_test.sh" pkg-config "$root/usr" "$libdir" "$libversion" "$consumer" "$work/consumer" ||
  fail "the consumer does not build and run with the unpacked packages"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "packages $packages: contents, control fields and unpacked files as expected"
