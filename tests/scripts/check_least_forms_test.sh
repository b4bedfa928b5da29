#!/usr/bin/env bash
# The check of the least forms' table (scripts/check-least-forms) passes on the tree, and fails,
# naming the call, on copies of what it reads with one drift each: a row removed, a row added
# for a call that has real code, a least form renamed.  The rows and calls are taken from the
# table as it stands, so the test follows the tree as least forms come and go.
#   check_least_forms_test.sh <python3> <source tree>
set -euo pipefail
python=$1
source=$2
check=$source/scripts/check-least-forms
table=docs/least-forms.md
work=$(mktemp -d "${TMPDIR:-/tmp}/qllf.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check_least_forms_test: $*" >&2
  exit 1
}

# The tree itself.
"$python" "$check" "$source" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "fails on the tree"; }

# What the check reads: the table and the sources and CMake files of nt/ and lib/.
mkdir -p "$work/base/docs"
cp "$source/$table" "$work/base/docs/"
(cd "$source" && find nt lib \( -name '*.cpp' -o -name '*.c' -o -name CMakeLists.txt \) -print0 |
  tar -cf - --null -T -) | tar -C "$work/base" -xf -
"$python" "$check" "$work/base" >"$work/out" 2>&1 ||
  { cat "$work/out" >&2; fail "fails on the copy of the tree"; }

# The table's rows ("<line>:| `call` ..."), and the calls a row names.
rows=$(grep -n '^| `' "$work/base/$table" || true)
if [ -z "$rows" ]; then
  echo "check_least_forms_test: the table has no rows: nothing to drift"
  exit 77
fi
calls_of() {
  sed 's/^[0-9]*:| \([^|]*\)|.*/\1/' <<<"$1" | grep -o '`[A-Za-z_][A-Za-z0-9_]*`' | tr -d '`'
}

# Runs the check on a copy changed by a command; it must fail, and for each "<call>=<what>" say
# of the call what is wrong ("`<call>` has no row", "`<call>` has real code" ...).
drift() {
  local what=$1 change=$2 expect call said told=
  shift 2
  rm -rf "$work/case"
  cp -r "$work/base" "$work/case"
  (cd "$work/case" && eval "$change")
  if "$python" "$check" "$work/case" >"$work/out" 2>&1; then
    cat "$work/out" >&2
    fail "$what: the check passes"
  fi
  for expect in "$@"; do
    call=${expect%%=*}
    said=${expect#*=}
    grep -q "\`$call\` $said" "$work/out" ||
      { cat "$work/out" >&2; fail "$what: no message says \`$call\` $said"; }
    told+="${told:+; }$call $said"
  done
  echo "check_least_forms_test: $what: fails ($told)"
}

# A row removed: the calls that no other row names are least forms without a row.
removed=()
while read -r row; do
  line=${row%%:*}
  for call in $(calls_of "$row"); do
    grep -v "^$line:" <<<"$rows" | grep -q "\`$call\`" || removed+=("$call")
  done
  [ ${#removed[@]} -eq 0 ] || break
done <<<"$rows"
[ ${#removed[@]} -gt 0 ] || fail "every call is named by two rows"
drift "row removed" "sed -i '${line}d' $table" "${removed[@]/%/=has no row}"

# A row added for a call of the basic types, which has real code.
drift "row for real code" "echo '| \`tbs_strerror\` | \`basetypes\` | nothing |' >>$table" \
  "tbs_strerror=has real code"

# A least form renamed where it is defined, its marker with it where it has one.  Definitions
# start their line with the type they return.
call=$(calls_of "$(tail -1 <<<"$rows")" | head -1)
file=
definition="^(extern \"C\" )?[A-Za-z_][A-Za-z0-9_ ]*[ *]$call\("
for f in $(cd "$work/base" && grep -rlE "$definition" lib nt); do
  if [[ $f == *_least.c* ]] || grep -q "least form: $call\b" "$work/base/$f"; then
    file=$f
    break
  fi
done
[ -n "$file" ] || fail "no source defines the least form $call"
drift "least form renamed" "sed -i 's/\b$call\b/${call}_renamed/g' $file" \
  "$call=is defined nowhere" "${call}_renamed=has no row"
