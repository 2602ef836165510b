#!/bin/sh
# Builds tests/subproject, which takes hsvscale in by add_subdirectory, and
# runs its programs: the parent's own testcard and the library example
# linked against hsvscale::hsvscale_static, and hsvscale's program.
# Usage: run.sh CMAKE SOURCE_DIR
set -eu
cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$source/tests/subproject" -B "$work" -DHSVSCALE_SOURCE="$source" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" -j2 >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
"$work/testcard" # its own: 256 narrowed to a byte is 0, the exit status
"$work/parent_example" | grep -q '^stretched to 0\.\.1000'
printf 'P3 1 1 255 10 20 30' | "$work/hsvscale/hsvscale" -s 10 | head -c 2 | grep -q P6
echo "hsvscale built inside a parent project beside its colour, imagelib, cli and testcard"
