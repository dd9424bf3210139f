#!/bin/sh
# Usage: check_c_exports.sh <shared library> <export table>
# Fails when an export of the table is not a function defined in the library's dynamic
# symbol table under its unmangled name (so a C++-linkage export is caught too).
set -eu
lib=$1
table=$2
symbols=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" || $2 == "i" { print $3 }')
missing=0
while read -r name state; do
  case "$name" in '' | '#'*) continue ;; esac
  if printf '%s\n' "$symbols" | grep -qx -- "$name"; then
    continue
  fi
  if [ "${state:-}" = pending ]; then
    echo "pending (not yet in the library): $name"
    continue
  fi
  if printf '%s\n' "$symbols" | grep -q -- "^_Z.*${name}"; then
    echo "MISSING: $name is exported with C++ linkage (mangled)"
  else
    echo "MISSING: $name"
  fi
  missing=1
done < "$table"
exit $missing
