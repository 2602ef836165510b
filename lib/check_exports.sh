#!/bin/sh
# Both libraries define no global name of their own but the interface's.
# The shared one exports only hsvscale_* (visibility and its version script
# see to it) and carries soname libhsvscale.so.2. The static one, an
# archive of plain objects with or without LTO, defines globally only
# hsvscale_* and names in C++ namespace hsvscale:: (which no other
# library's can meet), the latter with hidden visibility, so that no shared
# object linking the archive passes them on.
# Usage: check_exports.sh READELF NM OBJDUMP SHARED_LIBRARY STATIC_LIBRARY
set -eu
readelf=$1 nm=$2 objdump=$3 shared=$4 static=$5
api=$(sed -n 's/^HSVSCALE_API [^(]*[ *]\(hsvscale_[a-z0-9_]*\)(.*/\1/p' "$(dirname "$0")/../include/hsvscale.h")
[ -n "$api" ] || { echo "no functions found in the header"; exit 1; }
status=0
lacks() { # what, the defined global names (one a line)
  for name in $api; do
    printf '%s\n' "$2" | grep -qx "$name" || { echo "$1 lacks $name"; status=1; }
  done
}

# The version node (an absolute symbol named HSVSCALE_2) is not a name of code or data.
exported=$("$nm" -D --defined-only "$shared" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
others=$(printf '%s\n' "$exported" | grep -v '^hsvscale_' | grep -v '^$' || true)
[ -z "$others" ] || { echo "$shared exports more than hsvscale_*:"; echo "$others"; status=1; }
lacks "$shared" "$exported"
"$objdump" -p "$shared" | grep -q 'SONAME *libhsvscale\.so\.2$' || { echo "$shared: soname is not libhsvscale.so.2"; status=1; }
# Each function under the version node of the release that added it: the
# header's "Since 2.N" before it, else 2.0's HSVSCALE_2.
nodes=$("$nm" -D --defined-only "$shared" | awk '$2 != "A" && $3 ~ /@@/ { split($3, part, "@@"); print part[1], part[2] }')
since=$(awk '/\/\*/ { since = "" } match($0, /Since 2\.[0-9]+/) { since = substr($0, RSTART + 6, RLENGTH - 6) }
  /^HSVSCALE_API / { name = $0; sub(/\(.*/, "", name); sub(/.*[ *]/, "", name); print name, (since == "" ? "HSVSCALE_2" : "HSVSCALE_" since); since = "" }' \
  "$(dirname "$0")/../include/hsvscale.h")
[ -n "$since" ] || { echo "no versions read from the header"; status=1; }
printf '%s\n' "$since" | while read -r name node; do
  printf '%s\n' "$nodes" | grep -qx "$name $node" || { echo "$shared: $name is not under $node"; exit 1; }
done || status=1

# Global and weak definitions of the archive's members: bind, visibility, name.
defined=$("$readelf" -sW "$static" | awk '($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") && $7 != "UND" && NF >= 8 { print $5, $6, $8 }')
[ -n "$defined" ] || { echo "$static: no definitions read"; exit 1; }
lacks "$static" "$(printf '%s\n' "$defined" | awk '{ print $3 }')"
# A C++ name (guard variables and the like too) in namespace hsvscale.
inside='^_Z(GV|TH|TW)?Z?N[rVKRO]*8hsvscale'
# AddressSanitizer adds a global __odr_asan.NAME beside each global variable
# of an instrumented build: the sanitizer's, not a name of the library.
bad=$(printf '%s\n' "$defined" | awk -v inside="$inside" '
  $3 ~ /^__odr_asan\./ { next }
  $3 ~ /^hsvscale_/ { if ($2 != "DEFAULT") print "hidden interface:", $3; next }
  $3 ~ inside { if ($2 != "HIDDEN" || $1 == "UNIQUE") print "visible or unique:", $3; next }
  { print "outside namespace hsvscale:", $3 }' | sort -u)
if [ -n "$bad" ]; then
  echo "$static defines names it should not:"
  printf '%s\n' "$bad" | head -n 40
  status=1
fi
# Not vacuous: the arithmetic is there, inside the namespace.
printf '%s\n' "$defined" | awk '{ print $3 }' | grep -q 'adjust_plan_row' || { echo "$static: adjust_plan_row not found"; status=1; }
[ $status -eq 0 ] && echo "only hsvscale_* exported; the archive's other names hidden in namespace hsvscale"
exit $status
