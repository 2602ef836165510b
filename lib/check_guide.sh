#!/bin/sh
# The library's guide names every function the header declares (in full, or
# by the part after its family, as "`_adjust`" beside hsvscale_plan_new)
# and every field of the settings.  Usage: check_guide.sh GUIDE HEADER
set -u
guide=$1 header=$2
functions=$(sed -n 's/^\(HSVSCALE_API\|static inline\) [^(]*[ *]\(hsvscale_[a-z0-9_]*\)(.*/\2/p' "$header")
fields=$(awk '/^typedef struct \{/ { body = ""; on = 1; next }
  on && /^\}/ { on = 0; if ($2 == "hsvscale_settings;") print body; next }
  on && /;/ && !/^[ \t]*(\/\*|\*)/ { line = $0; sub(/;.*/, "", line); sub(/.*[ *]/, "", line); body = body " " line }' "$header")
[ -n "$functions" ] && [ -n "$fields" ] || { echo "nothing read from $header"; exit 1; }
status=0
for f in $functions; do
  rest=$(printf '%s\n' "$f" | sed 's/^hsvscale_[a-z]*//')
  grep -q "\`$f\`\|\`$f(\|\`$rest\`" "$guide" || { echo "the guide does not name $f"; status=1; }
done
for field in $fields; do
  grep -q "\`$field\`" "$guide" || { echo "the guide does not name the setting $field"; status=1; }
done
[ $status -eq 0 ] && echo "the guide names every function and setting"
exit $status
