#!/bin/sh
# Both libraries define no global name but the interface's: colour's names
# (adjust_pixel, to_thousandths, ...) are inside them, local, where another
# library's of the same name cannot meet them. And the shared one's soname.
# Usage: check_exports.sh NM OBJDUMP SHARED_LIBRARY STATIC_LIBRARY
set -eu
nm=$1 objdump=$2 shared=$3 static=$4
api="hsvscale_adjust hsvscale_plan_adjust hsvscale_plan_free hsvscale_plan_new hsvscale_strerror hsvscale_value_range hsvscale_version"
status=0
check() { # what, the defined global names (one a line)
  others=$(printf '%s\n' "$2" | grep -v '^hsvscale_' | grep -v '^$' || true)
  if [ -n "$others" ]; then echo "$1 defines more than hsvscale_*:"; echo "$others"; status=1; fi
  for name in $api; do
    printf '%s\n' "$2" | grep -qx "$name" || { echo "$1 lacks $name"; status=1; }
  done
}
# The version node (an absolute symbol named HSVSCALE_1) is not a name of code or data.
check "$shared" "$("$nm" -D --defined-only "$shared" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')"
check "$static" "$("$nm" -g --defined-only "$static" | awk 'NF == 3 { print $3 }')"
# Not vacuous: the arithmetic is there, as local names.
"$nm" -C "$static" | grep -q ' [tT] hsvscale::colour::adjust_plan_row(' || { echo "$static: adjust_plan_row not found"; status=1; }
"$objdump" -p "$shared" | grep -q 'SONAME *libhsvscale\.so\.1$' || { echo "$shared: soname is not libhsvscale.so.1"; status=1; }
[ $status -eq 0 ] && echo "only hsvscale_* exported"
exit $status
