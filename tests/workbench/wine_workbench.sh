#!/usr/bin/env bash
# The real rukktx.dll under Wine, driven by rukhost.exe, against ktxsim running on the Linux side
# over a shared-memory file (RUKKTX_DEVICE, mapped by the DLL with CreateFileMapping and
# MapViewOfFile): bring-up, a word, a float and a string written and read back on a PLC-5 and
# an SLC 500 station, a read the station refuses (its reason in words), and a start-up whose card
# device is missing.
# usage: wine_workbench.sh WINDOWS-BIN-DIR LINUX-BIN-DIR     (exit 77: skipped)
set -u
win_bin=$1
linux_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ ! -x "$linux_bin/ktxsim" ]; then
  echo "skipped: no ktxsim in $linux_bin (build the linux preset first)"
  exit 77
fi
if ! command -v wine >/dev/null; then
  echo "skipped: wine is not installed"
  exit 77
fi
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEARCH=win32

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rukktx-wine-XXXXXX")
shm=/dev/shm/ktxsim-wine-$$
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  rm -f "$shm"
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

failures=0
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

"$linux_bin/ktxsim" --write-firmware . >/dev/null || exit 1
printf 'X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n' >rukKT01.int
cat >wine.plant <<'PLANT'
network DH+
station 01 PLC-5
  file N7 10 = 11 22 33
  file F8 4 = 1.25
  file ST9 2 = "PLC-5 TEXT"
station 02 SLC-500
  file N7 10 = 44 55 66
  file F8 4 = 2.5
  file ST9 2 = "SLC TEXT"
PLANT

"$linux_bin/ktxsim" --config rukKT01.int --file "$shm" wine.plant >ktxsim.log 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$shm" ] && break; sleep 0.05; done
[ -e "$shm" ] || { echo "ktxsim did not start"; cat ktxsim.log; exit 1; }

# Text-mode output of a Windows program ends its lines with CR LF.
rukhost_exe() {
  wine "$win_bin/rukhost.exe" "$@" >raw.out 2>&1
  local rc=$?
  tr -d '\r' <raw.out
  return $rc
}
rukhost=(rukhost_exe)
export RUKKTX_DEVICE="Z:${shm//\//\\}"

"${rukhost[@]}" start >start.out 2>&1
start_rc=$?
cat start.out
check "bring-up through the DLL to result 0" test $start_rc = 0
check "the DLL logged a successful open" grep -q "RukKTX: Interface Card Open Successful !" start.out

for node in 01 02; do
  "${rukhost[@]}" --level 32 write --type word "${node}\$N7:5" 1234 --type float "${node}\$F8:1" 6.75 \
    --type string "${node}\$ST9:1" "FROM WINE $node" >write.out 2>&1
  write_rc=$?
  cat write.out
  check "node $node: word, float and string written" test $write_rc = 0
  "${rukhost[@]}" --level 32 read --type word "${node}\$N7:5" "${node}\$N7:0" --type float "${node}\$F8:1" \
    --type string "${node}\$ST9:1" >read.out 2>&1
  read_rc=$?
  cat read.out
  check "node $node: read back" test $read_rc = 0
  check "node $node: the word" grep -qx "${node}\$N7:5 = 1234" read.out
  initial=11
  [ $node = 02 ] && initial=44
  check "node $node: the plant's initial word" grep -qx "${node}\$N7:0 = $initial" read.out
  check "node $node: the float" grep -qx "${node}\$F8:1 = 6.75" read.out
  check "node $node: the string" grep -qx "${node}\$ST9:1 = \"FROM WINE $node\"" read.out
done

# A read the station refuses: the reason comes from the DLL's own log lines, in words.
"${rukhost[@]}" --quiet read '01$N12:0' >refused.out 2>&1
refused_rc=$?
cat refused.out
check "a refused read fails" test $refused_rc = 1
check "a refused read says why" grep -qx '01\$N12:0: read failed: file does not exist: the address points to nothing usable (EXT STS 0x06)' refused.out

# No card device: the DLL's start-up reports the installation problem, and rukhost says why.
RUKKTX_DEVICE='Z:\nonexistent\ktxsim-device' "${rukhost[@]}" start >missing.out 2>&1
missing_rc=$?
cat missing.out
check "a missing card device fails the start" test $missing_rc = 3
check "a missing card device is reported" grep -q "RukKTX: Card Driver Open Failed, Improper Installation?" missing.out

if [ $failures -ne 0 ]; then
  echo "--- ktxsim output"
  cat ktxsim.log
  exit 1
fi
echo "all Wine workbench checks passed"
