#!/usr/bin/env bash
# The console page in Debian's Chromium, headless, driven by playwright-core (installed by
# ./dev setup into tests/browser/node_modules, no browser downloaded): every *.test.mjs file
# here, one after the other, each with a bench of its own (ktxsim and rukhost serve, started
# by harness.mjs) and its screenshots left in the artifact directory.
# usage: console_browser_test.sh LINUX-BIN-DIR ARTIFACT-DIR     (exit 77: skipped)
set -u
bin=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

chromium=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then echo "skipped: no Chromium at $chromium (./dev setup installs it)"; exit 77; fi
if ! command -v node >/dev/null; then echo "skipped: node is not installed"; exit 77; fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "skipped: playwright-core is not installed in $here/node_modules (./dev setup installs it)"
  exit 77
fi

mkdir -p "$artifacts"
failed=()
for test in "$here"/*.test.mjs; do
  name=$(basename "$test" .test.mjs)
  echo "=== $name"
  start=$SECONDS
  if ! RUKKTX_BIN=$bin RUKKTX_ARTIFACTS=$artifacts CHROMIUM=$chromium node "$test"; then failed+=("$name"); fi
  echo "=== $name: $((SECONDS - start)) s"
done
if [ ${#failed[@]} -gt 0 ]; then echo "browser test file(s) failed: ${failed[*]}"; exit 1; fi
echo "every browser test file passed"
