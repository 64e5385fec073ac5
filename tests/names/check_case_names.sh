#!/usr/bin/env bash
# Every case of a parameterised test has a name of its own: a case listed by its number alone
# ("Suite.Test/3") was instantiated without a name generator, and the test list would show only
# its number and its parameter's bytes.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: check_case_names.sh TEST_EXECUTABLE..." >&2; exit 2; }
failures=0
for program in "$@"; do
  if ! listing=$("$program" --gtest_list_tests 2>&1); then
    echo "FAIL $program --gtest_list_tests: $listing"; failures=$((failures + 1)); continue
  fi
  numbered=$(awk '/^[^ ]/ { suite = $1 } /^  / && $1 ~ /\/[0-9]+$/ { print "  " suite $1 }' <<<"$listing")
  if [ -n "$numbered" ]; then
    echo "FAIL $(basename "$program"): cases without a name (give the instantiation a name generator):"
    echo "$numbered"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "every parameterised case has a name"
exit $((failures != 0))
