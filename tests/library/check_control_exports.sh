#!/bin/sh
# Usage: check_control_exports.sh <shared library> <count>
# Fails unless the library defines exactly <count> control-request exports
# (c_kyvo_vireon6_RequestControl...) under their unmangled names.
set -eu
lib=$1
want=$2
have=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^c_kyvo_vireon6_RequestControl/ { n++ } END { print n + 0 }')
if [ "$have" -ne "$want" ]; then
  echo "control exports: $have, expected $want"
  exit 1
fi
