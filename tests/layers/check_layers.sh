#!/usr/bin/env bash
# The driver's include rules: each folder under driver/ is a layer, and a file may include
# from its own folder, or the one public header of a lower layer (any header of common/, which
# every layer shares). An include that climbs to a higher layer, reaches past a layer's public
# header, or names no folder fails the check, with the file and line that broke the rule.
#
#   check_layers.sh DRIVER_DIR
set -euo pipefail
root=${1:?usage: check_layers.sh DRIVER_DIR}

# Layer, rank (lower layers have lower ranks) and public header; "*" means every header.
declare -A rank=([common]=0 [card]=1 [addressing]=2 [messaging]=2 [status]=2 [service]=3 [entry]=4)
declare -A public=([common]='*' [card]=card.h [addressing]=addressing.h [messaging]=messaging.h
                   [status]=status.h [service]=service.h [entry]=handlers.h)

failures=0
refuse() { echo "$1: $2"; failures=$((failures + 1)); }

while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  layer=${rel%%/*}
  if [ "$layer" = "$rel" ] || [ -z "${rank[$layer]+x}" ]; then
    refuse "$rel" "not inside a layer folder (${!rank[*]})"
    continue
  fi
  while IFS=: read -r line include; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$include")
    where="$rel:$line"
    if [[ $target != */* ]]; then
      refuse "$where" "\"$target\" names no layer folder"
      continue
    fi
    to=${target%%/*}
    header=${target#*/}
    if [ -z "${rank[$to]+x}" ]; then
      refuse "$where" "\"$target\" is not in a layer of the driver"
    elif [ "$to" != "$layer" ]; then
      if [ "${rank[$to]}" -ge "${rank[$layer]}" ]; then
        refuse "$where" "$layer (rank ${rank[$layer]}) may not include $to (rank ${rank[$to]})"
      elif [ "${public[$to]}" != '*' ] && [ "$header" != "${public[$to]}" ]; then
        refuse "$where" "\"$target\": other layers include $to/${public[$to]} only"
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$failures" -gt 0 ]; then
  echo "include rules: $failures violation(s)"
  exit 1
fi
echo "include rules: every include of $root keeps to its layers"
