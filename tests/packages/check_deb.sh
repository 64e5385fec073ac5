#!/usr/bin/env bash
# The Debian package of the Linux workbench, made by cpack from the build in a scratch folder.
#   contents: its name, control fields and exact file list, the examples as in the tree
#   install:  unpacked into a scratch root (dpkg -x), rukhost and ktxsim there tell the version
#             and rukhost drives the packaged librukktx.so
# usage: check_deb.sh contents|install BUILD_DIR VERSION SOURCE_DIR ARCH   (exit 77: skipped)
#   ARCH: the package's architecture, i386 for the 32-bit build, amd64 or arm64 for a native one
set -uo pipefail
mode=$1 build=$2 version=$3 source=$4 arch=$5
# The context size the packaged driver reports: the host's 3516 bytes in the 32-bit build, the
# native layout's 3544 in a 64-bit one.
case $arch in i386) context_size=3516 ;; *) context_size=3544 ;; esac
for tool in cpack dpkg-deb dpkg; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rukktx-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! out=$(cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" 2>&1); then
  echo "FAIL: cpack: $out"; exit 1
fi
deb=$scratch/out/rukktx-workbench_${version}_${arch}.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb") among: $(ls "$scratch/out")"; exit 1; }

if [ "$mode" = contents ]; then
  for field in "Package rukktx-workbench" "Version $version" "Architecture $arch"; do
    value=$(dpkg-deb -f "$deb" "${field%% *}")
    [ "$value" = "${field#* }" ] || fail "${field%% *} is '$value', not '${field#* }'"
  done
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends names no libc6: $(dpkg-deb -f "$deb" Depends)"
  # Paths (and link targets) only, without owners, sizes and dates.
  listed=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
  expected=$(sort <<'LIST'
./usr/
./usr/bin/
./usr/bin/ktxsim -> ../lib/rukktx/ktxsim
./usr/bin/rukhost -> ../lib/rukktx/rukhost
./usr/lib/
./usr/lib/rukktx/
./usr/lib/rukktx/ktxsim
./usr/lib/rukktx/libqorpro.so
./usr/lib/rukktx/librukktx.so
./usr/lib/rukktx/rukhost
./usr/share/
./usr/share/doc/
./usr/share/doc/rukktx-workbench/
./usr/share/doc/rukktx-workbench/examples/
./usr/share/doc/rukktx-workbench/examples/gates.txt
./usr/share/doc/rukktx-workbench/examples/plant.txt
./usr/share/doc/rukktx-workbench/examples/rukKT01.int
LIST
)
  [ "$listed" = "$expected" ] || fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"
  dpkg -x "$deb" "$scratch/root"
  for example in "$source"/examples/*; do
    cmp -s "$example" "$scratch/root/usr/share/doc/rukktx-workbench/examples/$(basename "$example")" ||
      fail "example $(basename "$example") is not the tree's"
  done
elif [ "$mode" = install ]; then
  dpkg -x "$deb" "$scratch/root"
  # Nothing from the build tree: the programs find their libraries beside themselves.
  run() { (cd "$scratch" && env -u LD_LIBRARY_PATH -u RUKKTX_DEVICE "$@" 2>&1); }
  for program in rukhost ktxsim; do
    said=$(run "$scratch/root/usr/bin/$program" --version) || fail "$program --version failed: $said"
    [ "$said" = "$program $version" ] || fail "$program --version says '$said', not '$program $version'"
  done
  said=$(run "$scratch/root/usr/bin/rukhost" identify) || fail "rukhost identify failed: $said"
  grep -q "context size: $context_size bytes" <<<"$said" || fail "rukhost identify from the package: $said"
  said=$(run "$scratch/root/usr/bin/ktxsim" --check "$scratch/root/usr/share/doc/rukktx-workbench/examples/plant.txt") ||
    fail "ktxsim --check of the packaged sample plant failed: $said"
else
  echo "usage: check_deb.sh contents|install BUILD_DIR VERSION SOURCE_DIR ARCH"; exit 2
fi

[ $failures -eq 0 ] && echo "rukktx-workbench_${version}_${arch}.deb: $mode as expected"
exit $((failures != 0))
