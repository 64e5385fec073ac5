#!/usr/bin/env bash
# rukhost.exe serve under Wine, with the real rukktx.dll, against ktxsim on the Linux side: the
# console comes up, its API answers over HTTP (Python's client on the Linux side), a write
# reaches the station and reads back, a malformed body is refused, /metrics is served; --mqtt and
# --tls-cert, which this build has not, are refused by name.
# usage: wine_serve.sh WINDOWS-BIN-DIR LINUX-BIN-DIR     (exit 77: skipped)
set -u
win_bin=$1
linux_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ ! -x "$linux_bin/ktxsim" ]; then echo "skipped: no ktxsim in $linux_bin (build the linux preset first)"; exit 77; fi
if ! command -v wine >/dev/null; then echo "skipped: wine is not installed"; exit 77; fi
if ! command -v python3 >/dev/null; then echo "skipped: python3 is not installed"; exit 77; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEARCH=win32

. "$here/../support/ktxsim_scratch.sh"
scratch_begin wine-serve
printf 'X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n' >rukKT01.int
cat >wine.plant <<'PLANT'
network DH+
station 01 PLC-5
  file N7 10 = 11 22 33
  file F8 4 = 1.25
  live counter N7:0 100
station 02 SLC-500
  file N7 10 = 44 55 66
PLANT
printf '01$N7:0 word counter\n01$F8:0 float\n02$N7:1 word\n' >gates.txt

start_ktxsim "$linux_bin/ktxsim" wine.plant

# A port of our own choosing: Wine's rukhost.exe listens on the Linux loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
RUKKTX_DEVICE="Z:${shm//\//\\}" wine "$win_bin/rukhost.exe" --level 32 serve --gates gates.txt --interval 200 \
  --listen "127.0.0.1:$port" >serve.out 2>&1 &
serve_pid=$!

python3 - "$port" <<'PYTHON'
import json, sys, time, urllib.request, urllib.error
port = sys.argv[1]
base = f"http://127.0.0.1:{port}"
failures = 0

def check(what, ok):
    global failures
    print(("ok: " if ok else "FAILED: ") + what)
    failures += 0 if ok else 1

def call(path, body=None, headers=None):
    data = None if body is None else body.encode()
    request = urllib.request.Request(base + path, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status, json.loads(answer.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")

deadline = time.time() + 90  # the first start of Wine, then the card's bring-up
card = None
while time.time() < deadline:
    try:
        status, card = call("/api/card")
        if status == 200 and card["cycles"] >= 2:
            break
    except (OSError, ValueError):
        pass
    time.sleep(0.3)
check("rukhost.exe serve answers /api/card with the card open", card is not None and card.get("state") == "open")
status, gates = call("/api/gates")
check("the scanned gates are good", status == 200 and all(g["quality"] == "good" for g in gates["gates"]))
check("the float gate reads 1.25", gates["gates"][1]["value"] == 1.25)
json_write = {"Content-Type": "application/json", "X-Rukktx-Request": "1"}
status, written = call("/api/write", json.dumps({"address": "02$N7:5", "value": 4321}), json_write)
check("a write through the API succeeds", status == 200)
status, read = call("/api/read?address=02%24N7:5")
check("the station holds the written word", status == 200 and read["value"] == 4321)
status, refused = call("/api/write", "{not json", json_write)
check("a malformed body is refused with 400", status == 400 and refused["error"]["code"] == "bad_json")
status, counters = call("/api/counters")
check("the counters count requests", status == 200 and counters["card"]["requests"] > 0)
with urllib.request.urlopen(base + "/metrics", timeout=30) as answer:
    metrics = answer.read().decode()
check("/metrics is served", 'rukktx_requests_total{station="01",result="good"}' in metrics)
sys.exit(1 if failures else 0)
PYTHON
rc=$?
if [ $rc -ne 0 ]; then echo "--- rukhost.exe serve"; tr -d '\r' <serve.out | tail -30; fi

# The Windows build has no MQTT client and no TLS, and says so before it touches anything.
# refused_by_name LABEL MESSAGE ARGS...: rukhost.exe serve ARGS exits 2 saying MESSAGE.
refused_by_name() {
  local label=$1 message=$2
  shift 2
  wine "$win_bin/rukhost.exe" serve "$@" >refused.out 2>&1
  local code=$?
  if [ $code -eq 2 ] && grep -qF "$message" refused.out; then
    echo "ok: rukhost.exe serve $label says $message"
  else
    echo "FAIL: rukhost.exe serve $label (exit $code) does not say $message"
    tr -d '\r' <refused.out
    rc=1
  fi
}
refused_by_name --mqtt "this build has no MQTT client" --mqtt mqtt://127.0.0.1:1883
refused_by_name --tls-cert "this build has no TLS: put a reverse proxy in front (see docs/console.md)" \
  --tls-cert console.pem --tls-key console.key
exit $rc
