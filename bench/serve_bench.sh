#!/usr/bin/env bash
# Benchmark of rukhost serve against ktxsim (not a test; run by hand, figures in the README):
#  1. a read through --server beside a read that brings the card up itself (the floor of both is
#     the link's own round trip, reported too), and poll --server for one cycle;
#  2. a long scan (20 gates every 500 ms, an event stream connected throughout and one API read a
#     second): the serve process's CPU split into its driver thread and the rest (HTTP, events),
#     ktxsim's beside it, and the resident memory early and at the end (it must stay flat);
#  3. the scan under API load: cycles per minute of a scan that needs all its interval (20 gates
#     every 100 ms) unloaded, then with 4 and with 60 clients reading back to back, each against
#     the unloaded figure of the same run (the console promises the scan at least half of the
#     driver's time, so the ratio stays at 0.5 or above), and the API's p50/p99 under each load.
# usage: bench/serve_bench.sh [SCAN-SECONDS [LOAD-SECONDS]]
#        (defaults 300 and 30; needs build/linux and python3)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/linux/bin
seconds=${1:-300}
load_seconds=${2:-30}
. "$root/tests/support/ktxsim_scratch.sh"
scratch_begin serve-bench
export RUKKTX_DEVICE=$shm RUKKTX_WINDIR=
printf 'X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n' >rukKT01.int
cat >plant.txt <<'PLANT'
network DH+
station 01 PLC-5
  file N7 100 = 5 6 7
  file F8 10 = 1.5
  live counter N7:0 100
  live ramp F8:0 100 0.5
station 02 SLC-500
  file N7 100 = 44
  live counter N7:1 100
PLANT
: >gates.txt
for i in $(seq 0 9); do echo "01\$N7:$i word" >>gates.txt; echo "02\$N7:$i word" >>gates.txt; done
start_ktxsim "$bin/ktxsim" plant.txt

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { python3 -c 'import sys,time,subprocess; t=time.monotonic(); r=subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); print(f"{(time.monotonic()-t)*1000:.1f}" if r.returncode == 0 else "failed")' "$@"; }

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== 1. a read through --server beside one that brings the card up"
local_ms=$(for _ in 1 2 3; do ms "$bin/rukhost" --quiet read '01$N7:1'; done | median)
"$bin/rukhost" --quiet serve --gates gates.txt --interval 500 --listen 127.0.0.1:0 >serve.out 2>serve.err &
serve_pid=$!
url=$(serve_url serve.out) || { echo "rukhost serve did not start"; cat serve.out serve.err; exit 1; }
server_ms=$(for _ in $(seq 20); do ms "$bin/rukhost" read --server "$url" '01$N7:1'; done | median)
printf '01$N7:0 word\n01$N7:1 word\n02$N7:0 word\n' >poll.txt
poll_ms=$(for _ in $(seq 10); do ms "$bin/rukhost" poll --server "$url" --cycles 1 --format json poll.txt; done | median)
link_ms=$(python3 -c 'import json,sys,urllib.request; print(json.load(urllib.request.urlopen(sys.argv[1] + "/api/counters"))["card"]["round_trip_ms"]["mean"])' "$url")
echo "read, bringing the card up:   $local_ms ms (median of 3)"
echo "read --server:                $server_ms ms (median of 20)"
echo "poll --server, one cycle of 3: $poll_ms ms (median of 10)"
echo "the link's round trip (floor): $link_ms ms per request (mean over the scan)"
python3 -c 'import sys; a,b,f=map(float,sys.argv[1:]); print(f"bring-up / --server: {a/b:.0f}x; --server / link floor: {b/f:.1f}x")' "$local_ms" "$server_ms" "$link_ms"

echo "== 2. a long scan: ${seconds} s, 20 gates every 500 ms, an event stream and an API read a second"
python3 - "$url" "$serve_pid" "$sim_pid" "$seconds" <<'PYTHON'
import json, os, sys, threading, time, urllib.request
url, pid, sim, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
tick = os.sysconf("SC_CLK_TCK")

def cpu(task_stat):
    fields = open(task_stat).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def rss_kib(p):
    for line in open(f"/proc/{p}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def threads(p):
    main, rest = 0.0, 0.0
    for t in os.listdir(f"/proc/{p}/task"):
        c = cpu(f"/proc/{p}/task/{t}/stat")
        if int(t) == p: main += c
        else: rest += c
    return main, rest

events = {"count": 0, "bytes": 0}
def stream():
    with urllib.request.urlopen(url + "/api/events", timeout=seconds + 30) as s:
        while True:
            line = s.readline()
            if not line: return
            events["bytes"] += len(line)
            if line.startswith(b"event: "): events["count"] += 1
threading.Thread(target=stream, daemon=True).start()

start_main, start_rest = threads(pid)
start_sim = cpu(f"/proc/{sim}/stat")
start = time.monotonic()
early_rss = None
reads = 0
while time.monotonic() - start < seconds:
    time.sleep(1)
    urllib.request.urlopen(url + "/api/read?address=01%24N7:5").read()
    reads += 1
    if early_rss is None and time.monotonic() - start >= min(30, seconds / 4):
        early_rss = rss_kib(pid)
elapsed = time.monotonic() - start
main, rest = threads(pid)
sim_cpu = cpu(f"/proc/{sim}/stat") - start_sim
card = json.load(urllib.request.urlopen(url + "/api/counters"))["card"]
print(f"scan: {card['cycles']} cycles, {card['overruns']} overran, {card['requests']} requests, "
      f"{events['count']} events ({events['bytes'] // 1024} KiB) streamed, {reads} API reads")
print(f"CPU over {elapsed:.0f} s: driver thread {main - start_main:.2f} s ({100 * (main - start_main) / elapsed:.2f} %), "
      f"HTTP and event threads {rest - start_rest:.2f} s ({100 * (rest - start_rest) / elapsed:.2f} %), "
      f"ktxsim {sim_cpu:.2f} s ({100 * sim_cpu / elapsed:.2f} %)")
print(f"resident memory: {early_rss} KiB early, {rss_kib(pid)} KiB at the end")
PYTHON

kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null

echo "== 3. the scan under API load: 20 gates every 100 ms, ${load_seconds} s each unloaded, 4 and 60 clients"
"$bin/rukhost" --quiet serve --gates gates.txt --interval 100 --listen 127.0.0.1:0 >load.out 2>load.err &
serve_pid=$!
url=$(serve_url load.out) || { echo "rukhost serve did not start"; cat load.out load.err; exit 1; }
python3 - "$url" "$load_seconds" <<'PYTHON'
import json, sys, threading, time, urllib.error, urllib.request
url, seconds = sys.argv[1], float(sys.argv[2])

def cycles():  # the bench's own look, which a full share of this address may turn away: tried again
    for _ in range(100):
        try:
            return json.load(urllib.request.urlopen(url + "/api/card"))["cycles"]
        except urllib.error.HTTPError:
            time.sleep(0.02)
    raise SystemExit("the console never answered /api/card")

def phase(clients):
    latencies, statuses, stop = [], {}, threading.Event()
    lock = threading.Lock()
    def client():
        while not stop.is_set():
            t = time.monotonic()
            try:
                urllib.request.urlopen(url + "/api/read?address=01%24N7:5", timeout=30).read()
                status = 200
            except urllib.error.HTTPError as e:
                status = e.code
            except Exception:
                status = 0
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200: latencies.append((time.monotonic() - t) * 1000)
            if status != 200: time.sleep(0.05)
    workers = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    start_cycles, start = cycles(), time.monotonic()
    for w in workers: w.start()
    time.sleep(seconds)
    per_minute = (cycles() - start_cycles) * 60 / (time.monotonic() - start)
    stop.set()
    for w in workers: w.join()
    latencies.sort()
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] if latencies else float("nan")
    return per_minute, pick(0.5), pick(0.99), statuses

base, _, _, _ = phase(0)
print(f"unloaded: {base:.0f} cycles a minute")
for clients in (4, 60):
    per_minute, p50, p99, statuses = phase(clients)
    answered = ", ".join(f"{n} answered {s}" if s else f"{n} unanswered" for s, n in sorted(statuses.items()))
    print(f"{clients} clients: {per_minute:.0f} cycles a minute ({per_minute / base:.2f} of unloaded); "
          f"API p50 {p50:.1f} ms, p99 {p99:.1f} ms; {answered}")
PYTHON
kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null
