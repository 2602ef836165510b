#!/bin/sh
# Installs into a scratch prefix and builds C programs against the installed
# tree only: with pkg-config, and with find_package(hsvscale CONFIG) (shared
# and static); then runs them. FLAGS are the build's sanitizer flags, which
# an instrumented library needs in the program too.
# Usage: run.sh CMAKE BUILD_DIR CC [FLAGS]
set -eu
cmake=$1 build=$2 cc=$3 flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

command -v pkg-config >/dev/null || { echo "pkg-config is missing: install it (Debian: pkg-config)"; exit 77; }
pc=$(find "$prefix" -name hsvscale.pc)
[ -n "$pc" ] || { echo "no hsvscale.pc installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir hsvscale)
# shellcheck disable=SC2046,SC2086
for program in consumer example; do
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags hsvscale) "$here/$program.c" \
    $(pkg-config --libs hsvscale) -Wl,-rpath,"$libdir" -o "$work/$program-pc"
  "$work/$program-pc"
done
# The archive by hand, as the manual shows it: a C program needs no C++ run-time library for it.
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags hsvscale) "$here/consumer.c" \
  "$libdir/libhsvscale.a" -o "$work/consumer-archive"
"$work/consumer-archive"

# A program built against the 2.0 header, which the current one grew from
# by fields added at the ends of structs (each marked "Since 2.N"), runs
# against this library.
mkdir "$work/header-2.0"
awk '/Since 2\.[1-9]/ { skip = 1 } skip && /;[ \t]*$/ && !/^[ \t]*(\/\*|\*)/ { skip = 0; next } !skip' "$prefix/include/hsvscale.h" |
  sed 's/^#define HSVSCALE_VERSION_MINOR .*/#define HSVSCALE_VERSION_MINOR 0/' >"$work/header-2.0/hsvscale.h"
if grep -q 'int32_t hue\|hsvscale_plan_describe' "$work/header-2.0/hsvscale.h"; then echo "the 2.0 header still has 2.1's"; exit 1; fi
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags -I"$work/header-2.0" "$here/consumer_2_0.c" \
  $(pkg-config --libs hsvscale) -Wl,-rpath,"$libdir" -o "$work/consumer_2_0"

# A program built against a newer header, whose settings end in a field this
# library lacks, runs against it with that field zero and is refused with it set.
mkdir "$work/header-next"
awk '/^} hsvscale_settings;/ { print "    uint64_t later; /* a field of a later version */" } { print }' \
  "$prefix/include/hsvscale.h" >"$work/header-next/hsvscale.h"
grep -q 'uint64_t later' "$work/header-next/hsvscale.h" || { echo "no field added to the newer header"; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags -I"$work/header-next" "$here/consumer_next.c" \
  $(pkg-config --libs hsvscale) -Wl,-rpath,"$libdir" -o "$work/consumer_next"
"$work/consumer_next"
"$work/consumer_2_0"

# shellcheck disable=SC2086
"$cmake" -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/cmake" >/dev/null
for program in consumer_shared consumer_static example; do
  "$work/cmake/$program"
done
# The static program carries the library; the shared one loads the installed copy.
if command -v ldd >/dev/null; then
  if ldd "$work/cmake/consumer_static" | grep -q libhsvscale; then
    echo "consumer_static loads libhsvscale.so"; exit 1
  fi
  if ! ldd "$work/cmake/consumer_shared" | grep -q "$prefix/.*libhsvscale\.so\.2 "; then
    echo "consumer_shared does not load the installed libhsvscale.so.2"; exit 1
  fi
fi
echo "consumers built and ran against $prefix"
