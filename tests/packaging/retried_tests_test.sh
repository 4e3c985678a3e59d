#!/bin/sh
# scripts/retried-tests against ctest output logs: a test that failed and then
# passed is listed, once, in the order of its pass; one that passed at once,
# or failed both times, is not; a run without retries says so.
#
# Usage: retried_tests_test.sh SOURCE-DIR
set -u
script=${1:?usage: retried_tests_test.sh SOURCE-DIR}/scripts/retried-tests
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # NAME LOG-TEXT WANTED-OUTPUT
  printf '%s\n' "$2" >"$work/log"
  got=$("$script" "$work/log" 2>&1)
  if [ "$got" != "$3" ]; then
    printf 'FAIL %s:\n--- got\n%s\n--- wanted\n%s\n' "$1" "$got" "$3"
    failures=$((failures + 1))
  fi
}

check "retried tests listed" "Test project /tmp/b
    Start 1: oidc
1/4 Test #2: solid ............................   Passed    0.11 sec
2/4 Test #3: broken ...........................***Failed    0.09 sec
2/4 Test #1: oidc .............................***Exception: SegFault  0.30 sec
    Start 1: oidc
2/4 Test #4: slow .............................***Timeout 900.01 sec
    Test #3: broken ...........................***Failed    0.13 sec
    Test #4: slow .............................   Passed   12.00 sec
    Test #1: oidc .............................   Passed    0.10 sec

50% tests passed, 1 tests failed out of 4" "These tests failed and passed only on their retry (each is a fault to find):
  slow
  oidc"

check "no retries" "1/2 Test #1: a ................................   Passed    0.11 sec
2/2 Test #2: b ................................   Passed    0.12 sec" "No test needed its retry."

"$script" "$work/missing" >/dev/null 2>&1 && { echo "FAIL: a missing log was not an error"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "retried-tests test passed"
[ "$failures" -eq 0 ]
