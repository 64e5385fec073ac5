#!/usr/bin/env bash
# The include-rule check itself: it passes a tree that keeps the rules and fails, naming the
# file and line, each way of breaking them.
set -uo pipefail
check=${1:?usage: check_layers_test.sh CHECK_SCRIPT}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A small tree that keeps the rules.
make_tree() {
  rm -rf "$scratch/driver"
  mkdir -p "$scratch/driver"/{common,card,messaging,service,entry}
  echo '#pragma once' >"$scratch/driver/common/context.h"
  printf '#pragma once\n#include "common/context.h"\n' >"$scratch/driver/card/card.h"
  echo '#pragma once' >"$scratch/driver/card/memory.h"
  printf '#include "card/card.h"\n#include "card/memory.h"\n#include <cstdint>\n' >"$scratch/driver/card/open.cpp"
  printf '#pragma once\n#include "card/card.h"\n' >"$scratch/driver/messaging/messaging.h"
  printf '#include "messaging/messaging.h"\n#include "common/context.h"\n' >"$scratch/driver/service/read.cpp"
  echo '#include "service/service.h"' >"$scratch/driver/entry/entry.cpp"
}

expect() {  # expect pass|fail NAME [FILE LINE-TO-APPEND] [TEXT-IN-OUTPUT]
  local want=$1 name=$2 file=${3:-} line=${4:-} text=${5:-}
  make_tree
  [ -z "$file" ] || echo "$line" >>"$scratch/driver/$file"
  local out rc
  out=$("$check" "$scratch/driver" 2>&1); rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: expected $want, got rc=$rc: $out"; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: output lacks '$text': $out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

expect pass "a tree keeping the rules"
expect fail "a lower layer including a higher one" card/open.cpp '#include "service/service.h"' \
  'card/open.cpp:4: card (rank 1) may not include service (rank 3)'
expect fail "a layer including a sibling of its own rank" messaging/messaging.h \
  '#include "status/status.h"' 'may not include status'
expect fail "reaching past a layer's public header" service/read.cpp '#include "card/memory.h"' \
  'service/read.cpp:3: "card/memory.h": other layers include card/card.h only'
expect fail "an include naming no folder" service/read.cpp '#include "context.h"' \
  'names no layer folder'
expect fail "an include from outside the driver" entry/entry.cpp '#include "host/qorpro.h"' \
  'is not in a layer of the driver'
make_tree; echo '// stray' >"$scratch/driver/loose.cpp"
if "$check" "$scratch/driver" >/dev/null 2>&1; then
  echo "FAIL a file outside every layer folder passed"; failures=$((failures + 1))
else
  echo "ok   a file outside every layer folder"
fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "every case of the include-rule check behaved"
