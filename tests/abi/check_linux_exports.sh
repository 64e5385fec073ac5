#!/usr/bin/env bash
# librukktx.so: a 32-bit i386 ELF object that defines RukMain and nothing else of the driver's,
# and leaves the three host services undefined for the loading process to resolve.
set -euo pipefail
lib=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

file_header=$(readelf -h "$lib")
grep -q 'Class:.*ELF32' <<<"$file_header" || fail "not ELF32"
grep -q 'Machine:.*80386' <<<"$file_header" || fail "not i386"

# Defined, global dynamic symbols other than the ones every shared object carries.
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-TV-Z]$/ {print $3}' |
          grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
[ "$defined" = "RukMain" ] || fail "exported symbols are: $(echo $defined)"
nm -D --defined-only "$lib" | grep -q ' T RukMain$' || fail "RukMain is not a defined function"

# glibc has a BSD err(3) of its own, so the link records the reference as err@GLIBC_2.0; the
# host's unversioned err, found first in the loading process's scope, still satisfies it.
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
for symbol in err QorMkClient QorPutGateStr; do
  grep -qx "$symbol" <<<"$undefined" || fail "$symbol is not undefined"
done

# No recorded dependency on a host library.
needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $5}')
grep -qi qorpro <<<"$needed" && fail "depends on a host library: $needed"
echo "librukktx.so exports RukMain only; host services left to the loading process"
