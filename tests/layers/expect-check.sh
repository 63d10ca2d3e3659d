#!/usr/bin/env bash
# expect-check.sh CHECK ROOT STATUS [EXPECTED [ARGS...]]: runs CHECK on ROOT (with ARGS after it) and fails
# unless it exits with STATUS and, when EXPECTED is given and not empty, prints exactly the lines of that
# file (in any order). The layer check and the door check share it.
set -uo pipefail
check=$1 root=$2 status=$3 expected=${4:-}
shift $(( $# < 4 ? $# : 4 ))
output=$("$check" "$root" "$@" 2>&1)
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
