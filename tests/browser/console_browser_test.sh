#!/usr/bin/env bash
# The console page in Debian's Chromium, headless, driven by playwright-core (installed by
# ./dev setup into tests/browser/node_modules, no browser downloaded): ktxsim with a live counter
# and an offline station, rukhost serve over it, then console.test.mjs and gates.test.mjs against
# the page.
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

. "$here/../support/ktxsim_scratch.sh"
scratch_begin browser
printf 'X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n' >rukKT01.int
cat >plant.txt <<'PLANT'
network DH+
station 01 PLC-5
  file N7 40 = 5 6 7
  file F8 4 = 1.5
  live counter N7:0 200
station 02 SLC-500
  file B3 2
  file T4 2
  file N7 10 = 44
station 03 PLC-5
  file N7 10
  offline
PLANT
printf '01$N7:0 word counter\n01$N7:1 word\n01$F8:0 float flow\n02$N7:0 word\n03$N7:0 word dead station\n' >gates.txt

start_ktxsim "$bin/ktxsim" plant.txt

RUKKTX_DEVICE=$shm RUKKTX_WINDIR= "$bin/rukhost" --level 32 serve --gates gates.txt --interval 500 \
  --listen 127.0.0.1:0 --demote-after 1 --demotion-period 30 >serve.out 2>serve.err &
serve_pid=$!
url=$(serve_url serve.out)/ || { echo "rukhost serve did not start"; cat serve.out serve.err; exit 1; }

mkdir -p "$artifacts"
CHROMIUM=$chromium node "$here/console.test.mjs" "$url" "$artifacts/console.png"
rc=$?
# Then the scan list and the station browse, which change the scan the checks above read.
CHROMIUM=$chromium node "$here/gates.test.mjs" "$url" "$artifacts" || rc=1
if [ $rc -ne 0 ]; then
  echo "--- rukhost serve"; cat serve.out; tail -30 serve.err
fi
exit $rc
