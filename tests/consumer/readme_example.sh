#!/bin/sh
# The README's C example is tests/consumer/example.c, line for line: the
# program the consumer test builds and runs is the one users read.
# Usage: readme_example.sh README EXAMPLE
set -eu
readme=$1 example=$2
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
awk '/^<!-- library-example: tests\/consumer\/example\.c -->$/ { marker = 1; next }
     marker && /^```c$/ { inside = 1; marker = 0; next }
     inside && /^```$/ { inside = 0; found = 1; next }
     inside { print }
     END { exit found ? 0 : 1 }' "$readme" >"$shown" || { echo "no example block after its marker in $readme"; exit 1; }
if ! diff -u "$example" "$shown"; then echo "the README's example differs from $example"; exit 1; fi
echo "README example is $example"
