#!/bin/sh
# cmake --install puts the program, the library (shared with its soname
# links, and static), its header, pkg-config file, CMake package and both
# manual pages under the prefix, and the installed program runs.
# Usage: install_check.sh CMAKE BUILD_DIR VERSION
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/hsvscale"
test -f "$prefix/share/man/man1/hsvscale.1"
test -f "$prefix/share/man/man3/hsvscale.3"
test -f "$prefix/include/hsvscale.h"
version=$3 major=${3%%.*}
lib=$(dirname "$(find "$prefix" -name libhsvscale.a)")
for f in libhsvscale.a libhsvscale.so "libhsvscale.so.$major" "libhsvscale.so.$version" pkgconfig/hsvscale.pc \
    cmake/hsvscale/hsvscaleConfig.cmake cmake/hsvscale/hsvscaleConfigVersion.cmake cmake/hsvscale/hsvscaleTargets.cmake; do
  test -e "$lib/$f" || { echo "not installed: $lib/$f"; exit 1; }
done
test "$(readlink "$lib/libhsvscale.so.$major")" = "libhsvscale.so.$version"
printf 'P3 1 1 255 10 20 30' | "$prefix/bin/hsvscale" | od -An -tu1 | tr -s ' ' | grep -q '^ 80 54 10 49 32 49 10 50 53 53 10 10 20 30$'
echo "installed"
