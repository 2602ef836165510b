#!/bin/sh
# cmake --install puts the program and its manual page under the prefix, and
# the installed program runs.  Usage: install_check.sh CMAKE BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/hsvscale"
test -f "$prefix/share/man/man1/hsvscale.1"
printf 'P3 1 1 255 10 20 30' | "$prefix/bin/hsvscale" | od -An -tu1 | tr -s ' ' | grep -q '^ 80 54 10 49 32 49 10 50 53 53 10 10 20 30$'
echo "installed"
