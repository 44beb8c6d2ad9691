#!/usr/bin/env bash
# Checks the Debian packages' contents and control fields, then unpacks them
# into a scratch root (dpkg -x; nothing is installed on this machine) and
# checks that the unpacked files work from their paths.
#   deb_contents_test.sh DEBS WORK VERSION LIBDIR LIBRARY_VERSION CONSUMER_SOURCE
# The library packages carry LIBRARY_VERSION, the program packages VERSION,
# the release that the changelog's latest entry names.
set -euo pipefail
debs=$1 work=$2 version=$3 libdir=$4 libversion=$5 consumer=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0
arch=$(dpkg --print-architecture)
version_of() {
  case $1 in
    liborvo1 | liborvo-dev) echo "$libversion" ;;
    *) echo "$version" ;;
  esac
}
deb_of() { echo "$debs/${1}_$(version_of "$1")_$arch.deb"; }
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
liborvo-dev share/doc/liborvo-dev/library.md.gz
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
[ -e "$(deb_of brisel-utility)" ] && packages="$packages brisel-utility"
: >"$work/all-paths"
for package in $packages; do
  deb=$(deb_of "$package")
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
  [ "$(dpkg-deb -f "$deb" Version)" = "$(version_of "$package")" ] ||
    fail "$package has version $(dpkg-deb -f "$deb" Version), not $(version_of "$package")"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$package is not for $arch"
  # The library packages are co-installable across architectures.
  multiarch=$(dpkg-deb -f "$deb" Multi-Arch)
  case $package in
    liborvo1 | liborvo-dev) [ "$multiarch" = same ] || fail "$package is Multi-Arch '$multiarch', not same" ;;
    *) [ -z "$multiarch" ] || [ "$multiarch" = no ] || fail "$package is Multi-Arch $multiarch" ;;
  esac
  # Built from the one source release: a package of another name or version
  # says which.
  source=$(dpkg-deb -f "$deb" Source)
  if [ "$package" != brisel-utility ]; then
    expected=brisel-utility
    [ "$(version_of "$package")" = "$version" ] || expected="brisel-utility ($version)"
    [ "$source" = "$expected" ] || fail "$package has Source '$source', not '$expected'"
  fi
  # Installed-Size as dpkg-gencontrol counts it: each file in whole KiB,
  # rounded up, each directory and symbolic link 1 KiB.
  counted=$(dpkg-deb -c "$deb" | awk '{ if ($1 ~ /^-/) kib += int(($3 + 1023) / 1024); else kib += 1 } END { print kib }')
  declared=$(dpkg-deb -f "$deb" Installed-Size)
  [ "$declared" = "$counted" ] || fail "$package declares Installed-Size $declared, its contents take $counted"
done
while read -r package path; do
  [[ " $packages " == *" $package "* ]] || continue
  grep -q -x "usr/$path" "$work/$package.paths" || fail "$package lacks /usr/$path"
done < <(required)
# The metrics units are installed, never enabled or started by the package:
# its maintainer scripts only record, stop and purge them
# (deb_operator_test.sh runs them through install, enable, removal and
# purge).
if [[ " $packages " == *" orvo-tools "* ]]; then
  mkdir -p "$work/orvo-tools.control"
  dpkg-deb -e "$debs/orvo-tools_${version}_$arch.deb" "$work/orvo-tools.control"
  if grep -n -E '^[^#]*(deb-systemd-invoke +(start|restart)|invoke-rc\.d|systemctl)' "$work/orvo-tools.control"/* |
    grep -v daemon-reload; then
    fail "orvo-tools starts a unit"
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
depends() { dpkg-deb -f "$(deb_of "$1")" Depends; }
[[ ", $(depends liborvo-dev), " == *", liborvo1 (= $libversion), "* ]] ||
  fail "liborvo-dev does not depend on liborvo1 (= $libversion): $(depends liborvo-dev)"
[[ ", $(depends orvo-tools), " == *", liborvo1 (>= $libversion), "* ]] ||
  fail "orvo-tools does not depend on liborvo1 (>= $libversion): $(depends orvo-tools)"
if [[ " $packages " == *" brisel-utility "* ]]; then
  [[ ", $(depends brisel-utility), " == *", liborvo1 (>= $libversion), "* ]] ||
    fail "brisel-utility does not depend on liborvo1 (>= $libversion): $(depends brisel-utility)"
  [ "$(dpkg-deb -f "$(deb_of brisel-utility)" Suggests)" = orvo-tools ] ||
    fail "brisel-utility does not suggest orvo-tools: $(dpkg-deb -f "$(deb_of brisel-utility)" Suggests)"
fi
[[ "$(depends liborvo1)" == *libc6* ]] || fail "liborvo1's dependencies were not computed: $(depends liborvo1)"
[[ "$(depends liborvo1)" != *liborvo1* ]] || fail "liborvo1 depends on itself"
control=$work/liborvo1.control
dpkg-deb -e "$(deb_of liborvo1)" "$control"
for lib in liborvo liborvo-platform; do
  grep -q -x "$lib 1 liborvo1 (>= $libversion)" "$control/shlibs" || fail "liborvo1's shlibs does not declare $lib"
done
grep -q -x 'activate-noawait ldconfig' "$control/triggers" || fail "liborvo1 does not trigger ldconfig"

# Unpacked: stripped programs and libraries whose needs are all met, valid
# desktop files, readable manual pages, and a program built with the
# unpacked development files.
root=$work/root
for package in $packages; do
  dpkg -x "$(deb_of "$package")" "$root"
done
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  if readelf -S "$file" | grep -q -E '\.(symtab|debug_info)'; then fail "$file is not stripped"; fi
  missing=$(LD_LIBRARY_PATH="$root/usr/$libdir" ldd "$file" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$file needs what no package brings: $missing"
  # Hardened beyond what lintian checks: the stack protector.
  [[ "$(nm -D --undefined-only "$file")" == *" __stack_chk_fail"* ]] || fail "$file is built without the stack protector"
done < <(find "$root/usr/bin" "$root/usr/lib" -type f -print0)
# Control-flow protection: every function the libraries export begins with
# an indirect branch target.
for lib in liborvo liborvo-platform; do
  file=$root/usr/$libdir/$lib.so.1
  while read -r address _ name; do
    [[ "$(objdump -d --start-address="0x$address" --stop-address="$((0x$address + 4))" "$file")" == *endbr64* ]] ||
      fail "$lib.so.1: $name does not begin with endbr64 (no control-flow protection)"
  done < <(nm -D --defined-only "$file")
done
# The changelog's latest entry (and the AppStream release) name this version.
# (grep and sed read to the end: a reader that stops early would fail the
# pipe under pipefail whenever the writer still had more to write.)
latest=$(zcat "$root/usr/share/doc/liborvo1/changelog.gz" | sed -n 1p)
[[ "$latest" == "brisel-utility ($version) "* ]] || fail "the changelog's latest entry is not $version: $latest"
for page in "$root"/usr/share/man/man1/*.gz; do
  grep -c '^\.TH ' <(zcat "$page") >/dev/null || fail "$page is not a manual page"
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
# The symbols file lists exactly the functions each library exports, each
# since a version no later than the package's.
for lib in liborvo liborvo-platform; do
  listed=$(awk -v lib="$lib.so.1" '/^[^ *]/ { inside = ($1 == lib) } inside && /^ / { print $1 }' "$control/symbols" |
    sed 's/@Base$//' | sort)
  exported=$(nm -D --defined-only "$root/usr/$libdir/$lib.so.1" | awk '{print $NF}' | sort)
  [ -n "$exported" ] && [ "$listed" = "$exported" ] ||
    fail "liborvo1's symbols for $lib.so.1 differ from its exports: $(diff <(echo "$listed") <(echo "$exported") | tr '\n' ' ')"
  grep -q -x "$lib.so.1 liborvo1 #MINVER#" "$control/symbols" || fail "liborvo1's symbols has no header for $lib.so.1"
done
later=$(awk '/^ / && $2 != "" { print $2 }' "$control/symbols" | sort -u |
  while read -r since; do dpkg --compare-versions "$since" gt "$libversion" && echo "$since"; done || true)
[ -z "$later" ] || fail "liborvo1's symbols name versions after $libversion: $later"
[ "$(grep -c '^ Orvo' "$control/symbols")" -eq 17 ] || fail "liborvo1's symbols does not list seventeen Orvo functions"

# The header points to the library guide where the development package puts it.
guide=$(grep -o '/usr/share/doc/liborvo-dev/[^ ]*' "$root/usr/include/orvo/orvo.h" | head -1 | sed 's/[.,]$//')
[ -n "$guide" ] && [ -f "$root$guide" ] || fail "orvo.h points to the guide at '$guide', which liborvo-dev does not hold"

# The pkg-config files name /usr: for the system folders pkg-config prints
# nothing but the libraries.
bare=$(PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig" PKG_CONFIG_PATH='' pkg-config --cflags --libs orvo | xargs)
[ "$bare" = "-lorvo -lorvo-platform" ] || fail "pkg-config --cflags --libs orvo prints '$bare' for /usr"
"$here/consumer_test.sh" pkg-config "$root/usr" "$libdir" "$libversion" "$consumer" "$work/consumer" /usr ||
  fail "the consumer does not build and run with the unpacked packages"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "packages $packages: contents, control fields and unpacked files as expected"
