#!/usr/bin/env bash
# librukktx.so: an ELF object of the build's class and machine that defines RukMain and nothing
# else of the driver's, and imports the three host services from the host's libqorpro.so under
# that library's version node, never from the C library.
#   check_linux_exports.sh LIBRARY ELF32|ELF64 PROCESSOR
set -euo pipefail
lib=$1 class=$2 processor=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

case $processor in
  i386|i686) machine='80386' ;;
  x86_64|AMD64) machine='X86-64' ;;
  aarch64|arm64) machine='AArch64' ;;
  *) machine='' ;;
esac
file_header=$(readelf -h "$lib")
grep -q "Class:.*$class" <<<"$file_header" || fail "not $class"
[ -z "$machine" ] || grep -q "Machine:.*$machine" <<<"$file_header" || fail "not $machine"

# Defined, global dynamic symbols other than the ones every shared object carries.
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-TV-Z]$/ {print $3}' |
          grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sed 's/@.*//' | sort)
[ "$defined" = "RukMain" ] || fail "exported symbols are: $(echo $defined)"
nm -D --defined-only "$lib" | grep -q ' T RukMain$' || fail "RukMain is not a defined function"

# Each host service is an undefined reference bound to the host library's version QORPRO_1: a
# reference recorded as err@GLIBC_* would be the C library's err, which prints and exits.
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
for symbol in err QorMkClient QorPutGateStr; do
  grep -qx "$symbol@QORPRO_1" <<<"$undefined" || fail "$symbol is not imported as $symbol@QORPRO_1: $(grep "^$symbol@" <<<"$undefined" || echo absent)"
done

# The host library is the one recorded dependency besides the C and C++ runtimes.
needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $5}' | tr -d '[]')
grep -qx libqorpro.so <<<"$needed" || fail "does not record libqorpro.so as needed: $(echo $needed)"
echo "librukktx.so ($class $processor) exports RukMain only; imports err, QorMkClient, QorPutGateStr @QORPRO_1"
