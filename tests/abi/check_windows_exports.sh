#!/usr/bin/env bash
# rukktx.dll: exports exactly RukMain at ordinal 1; imports exactly err, QorMkClient and
# QorPutGateStr from QORPRO.dll, by their undecorated names, and nothing from winmm.dll.
set -euo pipefail
dll=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
objdump=i686-w64-mingw32-objdump
dump=$($objdump -p "$dll")

grep -q 'file format pei-i386' <<<"$($objdump -f "$dll")" || fail "not a PE32 i386 file"

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*\[/ {print} on && /^$/ {exit}' <<<"$dump")
count=$(grep -c . <<<"$exports" || true)
[ "$count" = 1 ] || fail "expected one export, found: $exports"
grep -qE '\[[[:space:]]*0\][[:space:]]+RukMain$' <<<"$exports" || fail "RukMain is not the export: $exports"
base=$(awk '/^Ordinal Base/ {print $3}' <<<"$dump")
[ "$base" = 1 ] || fail "ordinal base is $base, RukMain must be ordinal 1"

# The import block of QORPRO.dll: its hint/name lines until the next blank line.
imports=$(awk '/DLL Name: QORPRO.dll/ {on=1; next} on && /^[[:space:]]*$/ {exit} on && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+/ {print $3}' <<<"$dump" | sort)
expected=$(printf '%s\n' QorMkClient QorPutGateStr err | sort)
[ "$imports" = "$expected" ] || fail "QORPRO.dll imports are: $(echo $imports)"
# The timer resolution calls are loaded at run time; winmm.dll is never an import.
! grep -qi 'DLL Name: winmm.dll' <<<"$dump" || fail "rukktx.dll imports winmm.dll"
echo "rukktx.dll exports RukMain @1; imports err, QorMkClient, QorPutGateStr from QORPRO.dll"
