#!/bin/sh
# The library's manual page renders without a warning, has the usual
# sections, names the version being built, and describes every function the
# header declares.  Usage: check_man.sh PAGE HEADER VERSION
set -u
page=$1 header=$2 version=$3
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
MANWIDTH=80 man --warnings -l "$page" >"$out" 2>"$err" || { echo "man failed"; cat "$err"; exit 1; }
if [ -s "$err" ]; then echo "warnings:"; cat "$err"; exit 1; fi
for section in NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" ATTRIBUTES EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$out" || { echo "section missing: $section"; exit 1; }
done
functions=$(grep -o '^HSVSCALE_API [^(]*(' "$header" | sed 's/.*[ *]\(hsvscale_[a-z_]*\)(/\1/')
[ -n "$functions" ] || { echo "no functions found in $header"; exit 1; }
for f in $functions; do
  grep -q "$f *(" "$out" || { echo "function not in the page: $f"; exit 1; }
done
grep -q "hsvscale $version" "$out" || { echo "page does not name version $version"; exit 1; }
echo "library manual page renders cleanly"
