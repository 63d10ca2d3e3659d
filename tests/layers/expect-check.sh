#!/usr/bin/env bash
# expect-check.sh CHECK ROOT STATUS [EXPECTED]: runs the layer check on ROOT and fails unless it exits
# with STATUS and, when EXPECTED is given, prints exactly the lines of that file (in any order).
set -uo pipefail
check=$1 root=$2 status=$3 expected=${4:-}
output=$("$check" "$root" 2>&1)
got=$?
printf '%s\n' "$output"
if [ "$got" -ne "$status" ]; then
  echo "expected exit status $status, got $got" >&2
  exit 1
fi
if [ -n "$expected" ] && ! diff <(sort "$expected") <(printf '%s\n' "$output" | sort); then
  echo "the report differs from $expected (< expected, > got)" >&2
  exit 1
fi
