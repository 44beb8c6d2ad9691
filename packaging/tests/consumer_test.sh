#!/usr/bin/env bash
# Builds the consumer program against an installed library and runs it:
#   consumer_test.sh cmake|pkg-config PREFIX LIBDIR VERSION SOURCE WORK [DECLARED]
# PREFIX is the installation (a staging prefix, or the usr folder of unpacked
# packages), LIBDIR its library folder (lib/<multiarch>), VERSION the
# library's version. Only PREFIX is searched: nothing installed on this
# machine can stand in for it. The program must run with PREFIX's libraries.
# The pkg-config files must name DECLARED (PREFIX unless given) as their
# prefix, the one they were installed for; pkg-config is told that they now
# lie under PREFIX, as a staged or unpacked installation is used.
set -euo pipefail
mode=$1 prefix=$2 libdir=$3 version=$4 source=$5 work=$6 declared=${7:-$2}
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cc=${CC:-cc}

case "$mode" in
  cmake)
    find_args=(-G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix"
               -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
               -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
    cmake -S "$source" -B "$work/build" "${find_args[@]}" >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log"; fail "find_package(Orvo 1) failed"; }
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the consumer did not build"; }
    program=$work/build/consumer
    # The package version is the library's own: the same major version is
    # accepted, another is not.
    for request in "${version%%.*}" "$version"; do
      cmake -S "$source" -B "$work/request" "${find_args[@]}" -DORVO_REQUEST="$request" >/dev/null 2>&1 ||
        fail "find_package(Orvo $request) refused version $version"
      rm -rf "$work/request"
    done
    for request in $((${version%%.*} + 1)) 0.9; do
      if cmake -S "$source" -B "$work/request" "${find_args[@]}" -DORVO_REQUEST="$request" >/dev/null 2>&1; then
        fail "find_package(Orvo $request) accepted version $version"
      fi
      rm -rf "$work/request"
    done
    ;;
  pkg-config)
    export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" PKG_CONFIG_PATH=
    for module in orvo orvo-platform; do
      named=$(pkg-config --variable=prefix "$module") || fail "pkg-config does not find $module"
      [ "$named" = "$declared" ] || fail "$module.pc names the prefix $named, not $declared"
    done
    found=$(pkg-config --define-variable=prefix="$prefix" --modversion orvo) || fail "pkg-config does not find orvo"
    [ "$found" = "$version" ] || fail "pkg-config orvo has version $found, the library $version"
    flags=$(pkg-config --define-variable=prefix="$prefix" --cflags --libs orvo)
    for flag in "-I$prefix/include" "-L$prefix/$libdir"; do
      [[ " $flags " == *" $flag "* ]] || fail "pkg-config --cflags --libs orvo lacks $flag: $flags"
    done
    for flag in -lorvo -lorvo-platform; do
      [[ " $flags " == *" $flag "* ]] || fail "pkg-config --libs orvo lacks $flag: $flags"
    done
    # shellcheck disable=SC2086 # the flags are words
    "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/consumer" "$source/consumer.c" $flags ||
      fail "the consumer did not build with: $flags"
    program=$work/consumer
    export LD_LIBRARY_PATH="$prefix/$libdir"
    ;;
  *)
    fail "unknown mode $mode" ;;
esac

output=$("$program") || { echo "$output"; fail "the consumer failed"; }
echo "$output"
libs=$(realpath "$prefix/$libdir")
for lib in liborvo.so liborvo-platform.so; do
  grep -q -x -F "loaded $libs/$lib.$version" <<<"$output" || fail "the consumer did not run with $libs/$lib.$version"
done
