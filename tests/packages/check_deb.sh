#!/usr/bin/env bash
# The Debian package of the Linux workbench, made by cpack from the build in a scratch folder.
# Its architecture is the build's (i386 from the 32-bit build, amd64 from a native one): taken
# from the package and checked against the programs inside it.
#   contents: its name, control fields and exact file list, no maintainer scripts (no ldconfig
#             for a private library), the examples as in the tree, the manual pages the build
#             wrote, the copyright and the Debian changelog
#   install:  unpacked into a scratch root (dpkg -x), rukhost and ktxsim there tell the version
#             and rukhost drives the packaged librukktx.so
#   lintian:  Debian's own checker finds no error in it
# usage: check_deb.sh contents|install|lintian BUILD_DIR VERSION SOURCE_DIR      (exit 77: skipped)
set -uo pipefail
mode=$1 build=$2 version=$3 source=$4
tools=(cpack dpkg-deb dpkg dpkg-architecture)
[ "$mode" != lintian ] || tools+=(lintian)
for tool in "${tools[@]}"; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rukktx-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! out=$(cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" 2>&1); then
  echo "FAIL: cpack: $out"; exit 1
fi
debian_version=$version-1
debs=("$scratch"/out/rukktx-workbench_"${debian_version}"_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] ||
  { echo "FAIL: not one rukktx-workbench_${debian_version}_ARCH.deb among: $(ls "$scratch/out")"; exit 1; }
deb=${debs[0]}
arch=$(dpkg-deb -f "$deb" Architecture)
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
[ "$(basename "$deb")" = "rukktx-workbench_${debian_version}_${arch}.deb" ] ||
  fail "$(basename "$deb") is not named for its architecture $arch"
libdir=usr/lib/$multiarch/rukktx
if [ "$mode" = contents ]; then
  # The architecture is that of the programs inside.
  dpkg -x "$deb" "$scratch/root"
  case "$(file -b "$scratch/root/$libdir/librukktx.so")" in
    "ELF 32-bit LSB"*"Intel 80386"*) built=i386 ;;
    "ELF 64-bit LSB"*"x86-64"*) built=amd64 ;;
    *) built="unknown ($(file -b "$scratch/root/$libdir/librukktx.so"))" ;;
  esac
  [ "$arch" = "$built" ] || fail "Architecture is $arch, but librukktx.so is built for $built"
  for field in "Package rukktx-workbench" "Version $debian_version"; do
    value=$(dpkg-deb -f "$deb" "${field%% *}")
    [ "$value" = "${field#* }" ] || fail "${field%% *} is '$value', not '${field#* }'"
  done
  dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
    fail "Maintainer is not \"Name <address>\": $(dpkg-deb -f "$deb" Maintainer)"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends names no libc6: $(dpkg-deb -f "$deb" Depends)"
  # The private libraries need no ldconfig, so the package has no maintainer scripts at all.
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar t | grep -Ev '^\./(control|md5sums)?$')
  [ -z "$scripts" ] || fail "control files beyond control and md5sums: $(echo $scripts)"
  # Paths (and link targets) only, without owners, sizes and dates.
  listed=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
  expected=$(sed "s|@LIBDIR@|$libdir|g" <<'LIST' | sort
./usr/
./usr/bin/
./usr/bin/ktxsim -> ../lib/MULTIARCH/rukktx/ktxsim
./usr/bin/rukhost -> ../lib/MULTIARCH/rukktx/rukhost
./usr/lib/
./usr/lib/MULTIARCH/
./@LIBDIR@/
./@LIBDIR@/ktxsim
./@LIBDIR@/libqorpro.so
./@LIBDIR@/librukktx.so
./@LIBDIR@/rukhost
./usr/share/
./usr/share/doc/
./usr/share/doc/rukktx-workbench/
./usr/share/doc/rukktx-workbench/changelog.Debian.gz
./usr/share/doc/rukktx-workbench/copyright
./usr/share/doc/rukktx-workbench/examples/
./usr/share/doc/rukktx-workbench/examples/gates.txt
./usr/share/doc/rukktx-workbench/examples/plant.txt
./usr/share/doc/rukktx-workbench/examples/rukKT01.int
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/ktxsim.1.gz
./usr/share/man/man1/rukhost.1.gz
LIST
)
  expected=$(sed "s|MULTIARCH|$multiarch|g" <<<"$expected" | sort)
  [ "$listed" = "$expected" ] || fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"
  doc=$scratch/root/usr/share/doc/rukktx-workbench
  for page in rukhost ktxsim; do
    cmp -s "$scratch/root/usr/share/man/man1/$page.1.gz" "$build/man/$page.1.gz" ||
      fail "man1/$page.1.gz is not the page the build wrote"
  done
  cmp -s "$doc/copyright" "$source/packaging/debian/copyright" || fail "copyright is not the tree's"
  changelog=$(gzip -dc "$doc/changelog.Debian.gz")
  [ "$(head -1 <<<"$changelog")" = "rukktx-workbench ($debian_version) unstable; urgency=medium" ] ||
    fail "the changelog's first entry is not this version: $(head -1 <<<"$changelog")"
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
  # The host's 32-bit layout reports 3516 bytes, the native 64-bit one 3544.
  case $arch in i386) context_size=3516 ;; *) context_size=3544 ;; esac
  grep -q "context size: $context_size bytes" <<<"$said" || fail "rukhost identify from the package: $said"
  said=$(run "$scratch/root/usr/bin/ktxsim" --check "$scratch/root/usr/share/doc/rukktx-workbench/examples/plant.txt") ||
    fail "ktxsim --check of the packaged sample plant failed: $said"
elif [ "$mode" = lintian ]; then
  # Errors fail; warnings and the rest are shown. --no-cfg: the machine's own settings aside.
  said=$(lintian --no-cfg --tag-display-limit 0 "$deb" 2>&1)
  echo "$said" | grep -v '^running with root privileges'
  errors=$(grep -c '^E: ' <<<"$said")
  [ "$errors" = 0 ] || fail "lintian reports $errors error(s)"
else
  echo "usage: check_deb.sh contents|install|lintian BUILD_DIR VERSION SOURCE_DIR"; exit 2
fi

[ $failures -eq 0 ] && echo "$(basename "$deb"): $mode as expected"
exit $((failures != 0))
