#!/bin/sh
# The library page's C example is tests/consumer/example.c, line for line: the
# program the consumer test builds and runs is the one users read.
# Usage: readme_example.sh PAGE EXAMPLE
set -eu
page=$1 example=$2
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
awk '/^<!-- library-example: tests\/consumer\/example\.c -->$/ { marker = 1; next }
     marker && /^```c$/ { inside = 1; marker = 0; next }
     inside && /^```$/ { inside = 0; found = 1; next }
     inside { print }
     END { exit found ? 0 : 1 }' "$page" >"$shown" || { echo "no example block after its marker in $page"; exit 1; }
if ! diff -u "$example" "$shown"; then echo "the example in $page differs from $example"; exit 1; fi
echo "the example in $page is $example"
