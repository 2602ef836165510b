#!/bin/sh
# The manual page renders without a single warning, has the usual sections and
# names the version being built.  Usage: render_man.sh PAGE VERSION
set -u
page=$1 version=$2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
MANWIDTH=80 man --warnings -l "$page" >"$out" 2>"$err" || { echo "man failed"; cat "$err"; exit 1; }
if [ -s "$err" ]; then echo "warnings:"; cat "$err"; exit 1; fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ARITHMETIC "EXIT STATUS" DIAGNOSTICS EXAMPLES LIMITS; do
  grep -q "^$section\$" "$out" || { echo "section missing: $section"; exit 1; }
done
for option in -saturation -value -hue -normalize -quiet -version; do
  grep -q -- "^       $option" "$out" || { echo "option not described: $option"; exit 1; }
done
grep -q "hsvscale $version" "$out" || { echo "page does not name version $version"; exit 1; }
echo "manual page renders cleanly"
