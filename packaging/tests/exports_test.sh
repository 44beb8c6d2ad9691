#!/usr/bin/env bash
# Checks the installed libraries' interface:
#   exports_test.sh PREFIX LIBDIR
# liborvo.so.1 exports exactly the seventeen functions of the API, each
# declared in the installed <orvo/orvo.h>; liborvo-platform.so.1 exports
# exactly the functions its installed <orvo/platform.h> declares; both carry
# their SONAME, and the .so links lead to them.
set -euo pipefail
prefix=$1 libdir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
lib=$prefix/$libdir

api="OrvoClose OrvoGetDeviceInfo OrvoGetLastError OrvoGetLastErrorMessage OrvoGetSearchResultCount
OrvoGetSearchResults OrvoOpen OrvoOpenByGuid OrvoRebootDevice OrvoSetDHCP OrvoSetNetwork
OrvoStartAsyncSearchCallback OrvoStartAsyncSearchEvent OrvoStartAsyncSearchMessage OrvoStartSyncSearch
OrvoStartSyncSearchEx OrvoStopSearch"
expected=$(tr ' ' '\n' <<<"$api" | sed '/^$/d' | sort)
[ "$(wc -l <<<"$expected")" -eq 17 ] || fail "the API list does not have seventeen names"

exported() { nm -D --defined-only "$1" | awk '{print $NF}' | sort; }
declared() { sed -n -E "s/^$2 [^(]*[ *]([A-Za-z0-9_]+)\(.*/\1/p" "$1" | sort; }

diff <(echo "$expected") <(exported "$lib/liborvo.so.1") ||
  fail "liborvo.so.1 does not export exactly the seventeen API functions (< missing, > extra)"
diff <(echo "$expected") <(declared "$prefix/include/orvo/orvo.h" ORVO_API) ||
  fail "the installed orvo.h does not declare exactly the seventeen API functions"
platform=$(exported "$lib/liborvo-platform.so.1")
[ -n "$platform" ] || fail "liborvo-platform.so.1 exports nothing"
diff <(echo "$platform") <(declared "$prefix/include/orvo/platform.h" PF_API) ||
  fail "liborvo-platform.so.1 exports other functions than the installed platform.h declares"

soname() { readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p'; }
for name in liborvo liborvo-platform; do
  [ "$(soname "$lib/$name.so.1")" = "$name.so.1" ] || fail "$name.so.1 has SONAME '$(soname "$lib/$name.so.1")'"
  [ "$(readlink "$lib/$name.so")" = "$name.so.1" ] || fail "$name.so does not link to $name.so.1"
done
readelf -d "$lib/liborvo.so.1" | grep -q -F 'Shared library: [liborvo-platform.so.1]' ||
  fail "liborvo.so.1 does not record its need of liborvo-platform.so.1"
echo "liborvo.so.1: the seventeen API functions; liborvo-platform.so.1: $(wc -l <<<"$platform") declared functions"
