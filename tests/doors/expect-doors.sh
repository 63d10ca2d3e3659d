#!/usr/bin/env bash
# expect-doors.sh CHECK ROOT STATUS [DOOR EXPECTED]: runs the door check on ROOT (one door when DOOR is
# given) and fails unless it exits with STATUS and, with EXPECTED, prints exactly its lines (any order).
set -uo pipefail
check=$1 root=$2 status=$3 door=${4:-} expected=${5:-}
if [ -n "$door" ]; then
  output=$("$check" "$root" --door "$door" 2>&1)
else
  output=$("$check" "$root" 2>&1)
fi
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
