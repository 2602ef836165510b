#!/bin/sh
# The library's manual page renders without a warning, has the usual
# sections, names the version being built, and agrees with the header: its
# NAME lists the header's functions, its SYNOPSIS gives each the header's
# return type, and its ATTRIBUTES puts every function given a plan under
# race:plan, naming only functions that exist.
# Usage: check_man.sh PAGE HEADER VERSION
set -u
page=$1 header=$2 version=$3
out=$(mktemp) err=$(mktemp) decls=$(mktemp)
trap 'rm -f "$out" "$err" "$decls"' EXIT
MANWIDTH=80 man --warnings -l "$page" >"$out" 2>"$err" || { echo "man failed"; cat "$err"; exit 1; }
if [ -s "$err" ]; then echo "warnings:"; cat "$err"; exit 1; fi
for section in NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" ATTRIBUTES EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$out" || { echo "section missing: $section"; exit 1; }
done
grep -q "hsvscale $version" "$out" || { echo "page does not name version $version"; exit 1; }

# The header's functions, one declaration a line: "return-type|name|parameters".
awk '/^(HSVSCALE_API|static inline) / { d = "" ; on = 1 }
     on { d = d " " $0 }
     on && /\)[ \t]*[;{]/ { on = 0; print d }' "$header" |
  sed 's/HSVSCALE_API //; s/static inline //; s/  */ /g; s/^ //' |
  sed 's/^\(.*[ *]\)\(hsvscale_[a-z0-9_]*\)(\(.*\)).*/\1|\2|\3/; s/ *|/|/' >"$decls"
[ -s "$decls" ] || { echo "no functions found in $header"; exit 1; }
functions=$(cut -d'|' -f2 "$decls" | sort)

# NAME: exactly the header's functions.
named=$(sed -n '/^\.SH NAME/,/\\-/p' "$page" | sed 's/\\-.*//' | tr ', ' '\n\n' | grep '^hsvscale_' | sort)
[ "$named" = "$functions" ] || {
  echo "NAME and the header differ:"; printf '%s\n' "$named" >"$err"; printf '%s\n' "$functions" | diff "$err" - ; exit 1; }

# SYNOPSIS: each function with the header's return type.
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | sed 's/^\.BI\{0,1\} "\{0,1\}//; s/\\-/-/g')
while IFS='|' read -r type name params; do
  line=$(printf '%s\n' "$synopsis" | grep "[ *]$name(" | head -n 1)
  [ -n "$line" ] || { echo "not in the SYNOPSIS: $name"; exit 1; }
  given=$(printf '%s\n' "$line" | sed "s/^\(.*[ *]\)$name(.*/\1/; s/ *\$//")
  [ "$given" = "$type" ] || { echo "$name returns '$type' in the header but '$given' in the SYNOPSIS"; exit 1; }
  grep -q "$name *(" "$out" || { echo "function not in the page: $name"; exit 1; }
done <"$decls"

# ATTRIBUTES: the rows of its table, "names|value".
rows=$(sed -n '/^\.SH ATTRIBUTES/,/^\.TE/p' "$page" | awk '
  /^T\{/ { names = ""; next }
  /^\.BR? hsvscale_/ { names = names " " $2; next }
  /^T\}/ { sub(/^T\}\t[^\t]*\t/, ""); print names "|" $0 }')
for listed in $(printf '%s\n' "$rows" | cut -d'|' -f1); do
  printf '%s\n' "$functions" | grep -qx "$listed" || { echo "ATTRIBUTES names $listed, which the header lacks"; exit 1; }
done
# A function given a plan reads or changes what hsvscale_plan_adjust replaces.
for name in $(grep '|.*hsvscale_plan \*[a-z]' "$decls" | cut -d'|' -f2); do
  value=$(printf '%s\n' "$rows" | grep " $name\( \||\)" | cut -d'|' -f2)
  case $value in
    *race:plan*) ;;
    *) echo "ATTRIBUTES: $name is given a plan but is listed as '${value:-every other function}'"; exit 1 ;;
  esac
done
# So does a function given a set of plans, for what the set keeps.
for name in $(grep '|.*hsvscale_plans \*[a-z]' "$decls" | cut -d'|' -f2); do
  value=$(printf '%s\n' "$rows" | grep " $name\( \||\)" | cut -d'|' -f2)
  case $value in
    *race:plans*) ;;
    *) echo "ATTRIBUTES: $name is given a set of plans but is listed as '${value:-every other function}'"; exit 1 ;;
  esac
done
echo "library manual page renders cleanly and agrees with the header"
