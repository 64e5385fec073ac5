#!/usr/bin/env bash
# The Windows ZIP, made by cpack from the build in a scratch folder: its name and exact file
# list, every text file with CRLF line ends, SHA-256 sums that cover every other file and match,
# the installation note, the sample configuration and gate list as in the tree, the packaged
# DLL's exports; under Wine, the packaged rukhost.exe tells the version and drives the packaged
# rukktx.dll, and the note's commands that need no card run as written: the cmd ones through
# Wine's cmd, the PowerShell ones with their arguments as PowerShell's quoting hands them on.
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

# The note's example commands of one shell (the indented C:\rukktx lines after the paragraph
# that begins "In SHELL"), with the example folders standing for where the package lies.
commands_of() {
  awk -v shell="$1" '/^In / { inside = index($0, "In " shell) == 1; next }
                     inside && /^  C:\\rukktx\\/ { sub(/^  /, ""); print }' <<<"$note"
}
# Those that need no card run, and parse must see 01$N7:0 whole, beside its fixed-column form.
note_commands() {
  local here line said ran=0
  here=$(winepath -w "$root" 2>/dev/null)
  while IFS= read -r line; do
    [[ $line =~ (--version|identify|parse|check) ]] || continue
    line=${line//C:\\Host\\/$here\\}
    line=${line//C:\\rukktx\\/$here\\}
    said=$(wine cmd /c "$line" 2>&1 | tr -d '\r') || fail "in cmd, $line failed: $said"
    [[ $line != *parse* ]] || [ "$(grep -c 'file N7, element 0' <<<"$said")" = 2 ] ||
      fail "in cmd, $line: $said"
    ran=$((ran + 1))
  done < <(commands_of cmd)
  [ $ran = 4 ] || fail "ran $ran of the note's cmd commands, not 4"
  ran=0
  while IFS= read -r line; do
    [[ $line =~ (--version|identify|parse|check) ]] || continue
    # PowerShell: a $ outside single quotes starts a variable.
    [ -z "$(sed "s/'[^']*'//g" <<<"$line" | tr -cd '$')" ] || fail "in PowerShell, $line loses a \$"
    line=${line//C:\\Host\\/$here\\}
    line=${line//C:\\rukktx\\/$here\\}
    # Words split at blanks, single quotes taken off, backslashes kept: PowerShell's reading.
    local words=()
    mapfile -t words < <(python3 -c 'import shlex, sys
lexer = shlex.shlex(sys.argv[1], posix=True); lexer.whitespace_split = True; lexer.escape = ""
print("\n".join(lexer))' "$line")
    words[0]=$(winepath -u "${words[0]}")
    said=$(wine "${words[@]}" 2>&1 | tr -d '\r') || fail "in PowerShell, $line failed: $said"
    [[ $line != *parse* ]] || [ "$(grep -c 'file N7, element 0' <<<"$said")" = 2 ] ||
      fail "in PowerShell, $line: $said"
    ran=$((ran + 1))
  done < <(commands_of PowerShell)
  [ $ran = 4 ] || fail "ran $ran of the note's PowerShell commands, not 4"
}

if ! out=$(cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" 2>&1); then
  echo "FAIL: cpack: $out"; exit 1
fi
top=rukktx-${version}-win32
zip=$scratch/out/$top.zip
[ -f "$zip" ] || { echo "FAIL: no $top.zip among: $(ls "$scratch/out")"; exit 1; }

listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf "$top/%s\n" INSTALL.txt SHA256SUMS rukKT01.int gates.txt rukktx.dll rukhost/QORPRO.dll \
           rukhost/rukhost.exe | sort)
[ "$listed" = "$expected" ] || fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

unzip -q "$zip" -d "$scratch/unpacked"
root=$scratch/unpacked/$top
if cd "$root"; then
  summed=$(tr -d '\r' <SHA256SUMS | awk '{ print $2 }' | sort)
  others=$(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
  [ "$summed" = "$others" ] || fail "SHA256SUMS lists '$(echo $summed)', the package holds '$(echo $others)'"
  sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the files"

  # Windows line ends throughout: every line feed follows a carriage return.
  for text in INSTALL.txt rukKT01.int gates.txt SHA256SUMS; do
    lf=$(tr -cd '\n' <"$text" | wc -c) crlf=$(grep -c $'\r$' "$text")
    [ "$lf" -gt 0 ] && [ "$lf" = "$crlf" ] || fail "$text: $crlf of its $lf lines end in CRLF"
  done
  note=$(tr -d '\r' <INSTALL.txt)
  for words in "rukktx $version" "copy rukktx.dll into the scada host's program folder" "ktbin" "ktxbin" \
               "rukkt01.int" "from the host's working folder" "never copy that"; do
    grep -qiF "$words" <<<"$(tr '\n' ' ' <<<"$note" | tr -s ' ')" || fail "INSTALL.txt does not say \"$words\""
  done
  for sample in rukKT01.int gates.txt; do
    cmp -s <(tr -d '\r' <"$sample") "$source/examples/$sample" || fail "$sample is not the tree's sample"
  done
  said=$("$source/tests/abi/check_windows_exports.sh" rukktx.dll 2>&1) || fail "packaged rukktx.dll: $said"

  if command -v wine >/dev/null; then
    export WINEPREFIX=${WINEPREFIX:-$source/build/wineprefix} WINEDEBUG=-all WINEARCH=win32
    said=$(wine rukhost/rukhost.exe --version 2>/dev/null | tr -d '\r')
    [ "$said" = "rukhost $version" ] || fail "rukhost.exe --version says '$said', not 'rukhost $version'"
    said=$(wine rukhost/rukhost.exe --driver rukktx.dll identify 2>&1 | tr -d '\r')
    grep -q "context size: 3516 bytes" <<<"$said" || fail "rukhost.exe identify of the packaged DLL: $said"
    note_commands
  else
    echo "note: wine is not installed; the packaged programs were not run"
  fi
fi

[ $failures -eq 0 ] && echo "$top.zip: contents as expected"
exit $((failures != 0))
