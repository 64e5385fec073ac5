#!/usr/bin/env bash
# The Windows ZIP, made by cpack from the build in a scratch folder: its name and exact file
# list, SHA-256 sums that cover every other file and match, the installation note, the sample
# configuration as in the tree, the packaged DLL's exports; under Wine, the packaged rukhost.exe
# tells the version and drives the packaged rukktx.dll.
# usage: check_zip.sh BUILD_DIR VERSION SOURCE_DIR      (exit 77: skipped)
set -uo pipefail
build=$1 version=$2 source=$3
for tool in cpack unzip sha256sum; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rukktx-zip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! out=$(cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" 2>&1); then
  echo "FAIL: cpack: $out"; exit 1
fi
top=rukktx-${version}-win32
zip=$scratch/out/$top.zip
[ -f "$zip" ] || { echo "FAIL: no $top.zip among: $(ls "$scratch/out")"; exit 1; }

listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf "$top/%s\n" INSTALL.txt SHA256SUMS rukKT01.int rukktx.dll rukhost/QORPRO.dll rukhost/rukhost.exe | sort)
[ "$listed" = "$expected" ] || fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

unzip -q "$zip" -d "$scratch/unpacked"
root=$scratch/unpacked/$top
if cd "$root"; then
  summed=$(awk '{ print $2 }' SHA256SUMS | sort)
  others=$(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
  [ "$summed" = "$others" ] || fail "SHA256SUMS lists '$(echo $summed)', the package holds '$(echo $others)'"
  sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the files"

  note=$(tr -d '\r' <INSTALL.txt)
  grep -q $'\r$' INSTALL.txt || fail "INSTALL.txt does not have Windows line ends"
  for words in "rukktx $version" "copy rukktx.dll into the scada host's program folder" "ktbin" "ktxbin" \
               "rukkt01.int" "from the host's working folder" "never copy that"; do
    grep -qiF "$words" <<<"$(tr '\n' ' ' <<<"$note" | tr -s ' ')" || fail "INSTALL.txt does not say \"$words\""
  done
  cmp -s rukKT01.int "$source/examples/rukKT01.int" || fail "rukKT01.int is not the tree's sample"
  said=$("$source/tests/abi/check_windows_exports.sh" rukktx.dll 2>&1) || fail "packaged rukktx.dll: $said"

  if command -v wine >/dev/null; then
    export WINEPREFIX=${WINEPREFIX:-$source/build/wineprefix} WINEDEBUG=-all WINEARCH=win32
    said=$(wine rukhost/rukhost.exe --version 2>/dev/null | tr -d '\r')
    [ "$said" = "rukhost $version" ] || fail "rukhost.exe --version says '$said', not 'rukhost $version'"
    said=$(wine rukhost/rukhost.exe --driver rukktx.dll identify 2>&1 | tr -d '\r')
    grep -q "context size: 3516 bytes" <<<"$said" || fail "rukhost.exe identify of the packaged DLL: $said"
  else
    echo "note: wine is not installed; the packaged programs were not run"
  fi
fi

[ $failures -eq 0 ] && echo "$top.zip: contents as expected"
exit $((failures != 0))
