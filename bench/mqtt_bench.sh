#!/usr/bin/env bash
# Benchmark of rukhost serve --mqtt against ktxsim and a local mosquitto (not a test; run by hand,
# figures in the README). Every part real and on loopback:
#  1. latency: a value written into a station (through the console's API), to the subscriber's
#     receipt of the DDATA carrying it, beside its floor in the same run: the scan's own time to
#     see a change (half the interval on average, plus one read's link round trip); and the
#     publisher's own share: from the read's timestamp to the receipt.
#  2. throughput with 1,000 gates (1,000 live counters, every read a change): metrics published
#     per second against the scan's reads per second (its floor: the publisher can only report
#     what the scan has read), and the store-and-forward flush after the broker was away: queued
#     changes published per second once it is back, and a 1,000-metric DBIRTH on NCMD.
# usage: bench/mqtt_bench.sh [SCAN-SECONDS]      (default 30; needs build/linux, mosquitto,
#        mosquitto-clients, node with tests/browser/node_modules and python3)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/linux/bin
seconds=${1:-30}
decoder=$root/tests/browser/sparkplug_decode.cjs
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
. "$root/tests/support/ktxsim_scratch.sh"
scratch_begin mqtt-bench
export RUKKTX_DEVICE=$shm RUKKTX_WINDIR=
broker_pid= sub_pid=
stop_parts() {
  [ -n "$sub_pid" ] && kill "$sub_pid" 2>/dev/null
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
  wait 2>/dev/null
  scratch_end
}
trap stop_parts EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >mosquitto.conf <<CONF
listener $port 127.0.0.1
user $(id -un)
persistence true
persistence_location $scratch/
queue_qos0_messages true
max_queued_messages 1000000
allow_anonymous true
CONF
start_broker() {
  "$mosquitto" -c mosquitto.conf >>mosquitto.log 2>&1 &
  broker_pid=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0; sleep 0.05; done
  echo "mosquitto did not start"; cat mosquitto.log; exit 1
}
# The capture: arrival time (s.ns), topic, payload in hex, one message a line.
start_capture() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -t 'spBv1.0/#' -q 1 -c -i mqtt-bench -F '%U %t %x' >"$1" 2>/dev/null &
  sub_pid=$!
  sleep 0.5
}
start_broker

printf 'X,D000,0300,10,2,3\n01=PLC5\n' >rukKT01.int
echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"

# --- 1. latency ---
cat >plant.txt <<'PLANT'
network DH+
station 01 PLC-5
  file N7 100
PLANT
printf '01$N7:5 word level\n' >gates.txt
start_ktxsim "$bin/ktxsim" plant.txt
start_capture capture1.txt
"$bin/rukhost" --quiet serve --gates gates.txt --interval 100 --listen 127.0.0.1:0 \
  --mqtt "mqtt://127.0.0.1:$port" >serve.out 2>serve.err &
serve_pid=$!
url=$(serve_url serve.out) || { echo "rukhost serve did not start"; cat serve.out serve.err; exit 1; }
echo "== 1. latency: a value written into the station to the subscriber (one gate, scan every 100 ms)"
python3 - "$url" "$decoder" capture1.txt <<'PYTHON'
import json, random, subprocess, sys, time, urllib.request
url, decoder, capture = sys.argv[1:4]
def write(value):
    body = json.dumps({"address": "01$N7:5", "value": value}).encode()
    request = urllib.request.Request(url + "/api/write", data=body, method="POST",
                                     headers={"Content-Type": "application/json", "X-Rukktx-Request": "1"})
    urllib.request.urlopen(request).read()
    return time.time()
time.sleep(1.5)
written = {}
for i in range(40):
    value = 1000 + i
    written[value] = write(value)
    time.sleep(0.25 + random.random() * 0.1)
time.sleep(1)
lines = open(capture).read().splitlines()
arrivals = [float(l.split(" ", 2)[0]) for l in lines]
open("capture1.plain", "w").write("\n".join(l.split(" ", 1)[1] for l in lines) + "\n")
decoded = [json.loads(l) for l in subprocess.run(["node", decoder, "decode", "capture1.plain"],
                                                 capture_output=True, text=True).stdout.splitlines()]
latency, share = [], []
for arrival, m in zip(arrivals, decoded):
    if "/DDATA/" not in m["topic"]: continue
    for metric in m["payload"]["metrics"]:
        v = metric.get("value")
        if v in written:
            latency.append((arrival - written.pop(v)) * 1000)
            share.append(arrival * 1000 - metric["timestamp"])
counters = json.load(urllib.request.urlopen(url + "/api/counters"))["card"]
rtt = counters["round_trip_ms"]["mean"]
def median(a): a = sorted(a); return a[len(a) // 2]
def p95(a): a = sorted(a); return a[int(len(a) * 0.95) - 1]
floor = 100 / 2 + rtt
print(f"{len(latency)} changes seen of 40 written; {len(written)} missed")
print(f"write done -> subscriber: median {median(latency):.1f} ms, 95th percentile {p95(latency):.1f} ms")
print(f"the scan's floor: half the 100 ms interval + one read's round trip {rtt:.1f} ms = {floor:.1f} ms; "
      f"ratio {median(latency) / floor:.2f}")
print(f"the publisher's share (read's timestamp -> subscriber): median {median(share):.1f} ms, "
      f"95th percentile {p95(share):.1f} ms")
PYTHON
kill "$serve_pid"; wait "$serve_pid" 2>/dev/null; serve_pid=
kill "$sub_pid"; wait "$sub_pid" 2>/dev/null; sub_pid=
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null; sim_pid=; rm -f "$shm"

# --- 2. throughput ---
{
  echo "network DH+"
  echo "station 01 PLC-5"
  echo "  file N7 1000"
  for i in $(seq 0 999); do echo "  live counter N7:$i 50"; done
} >plant.txt
: >gates.txt
for i in $(seq 0 999); do echo "01\$N7:$i word g$i" >>gates.txt; done
start_ktxsim "$bin/ktxsim" plant.txt
start_capture capture2.txt
"$bin/rukhost" --quiet serve --gates gates.txt --interval 1 --listen 127.0.0.1:0 \
  --mqtt "mqtt://127.0.0.1:$port" --mqtt-queue 100000 >serve.out 2>serve.err &
serve_pid=$!
url=$(serve_url serve.out) || { echo "rukhost serve did not start"; cat serve.out serve.err; exit 1; }
echo "== 2. throughput: 1,000 gates, each read a change, scanned back to back for ${seconds} s"
python3 - "$url" "$decoder" capture2.txt "$seconds" "$port" <<'PYTHON'
import json, subprocess, sys, time, urllib.request
url, decoder, capture, seconds, port = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
def card(): return json.load(urllib.request.urlopen(url + "/api/card"))
def reads(): return json.load(urllib.request.urlopen(url + "/api/counters"))["card"]["requests"]
time.sleep(2)
r0, m0, t0 = reads(), card()["mqtt"]["messages"], time.time()
time.sleep(seconds)
r1, m1, t1 = reads(), card()["mqtt"]["messages"], time.time()
lines = open(capture).read().splitlines()
open("capture2.plain", "w").write("\n".join(l.split(" ", 1)[1] for l in lines) + "\n")
decoded = [json.loads(l) for l in subprocess.run(["node", decoder, "decode", "capture2.plain"],
                                                 capture_output=True, text=True).stdout.splitlines()]
arrivals = [float(l.split(" ", 2)[0]) for l in lines]
# Changes are the good values; a gate scanned every 20 s is also published stale (Quality 500)
# between its reads, counted apart.
def quality(metric): return metric.get("properties", {}).get("Quality", {}).get("value")
published = [metric for a, m in zip(arrivals, decoded) if "/DDATA/" in m["topic"] and t0 <= a <= t1
             for metric in m["payload"]["metrics"]]
metrics = sum(1 for metric in published if quality(metric) == 192)
stale = sum(1 for metric in published if quality(metric) == 500)
rate_reads = (r1 - r0) / (t1 - t0)
rate_metrics = metrics / (t1 - t0)
print(f"scan: {rate_reads:.0f} reads/s (the floor: one request at a time over the simulated link)")
print(f"published: {rate_metrics:.0f} changed metrics/s and {stale / (t1 - t0):.0f} turned stale/s in "
      f"{(m1 - m0) / (t1 - t0):.0f} messages/s; ratio of changes to the scan {rate_metrics / rate_reads:.2f}")
birth = [m for m in decoded if "/DBIRTH/" in m["topic"]]
if birth: print(f"DBIRTH: {len(birth[0]['payload']['metrics'])} metrics")
PYTHON
echo "== 2b. the broker away for 5 s with 1,000 changing gates, then the store-and-forward flush"
before=$(wc -l <capture2.txt)
kill "$broker_pid"; wait "$broker_pid" 2>/dev/null
sleep 5
queued=$(python3 -c 'import json,sys,urllib.request; print(json.load(urllib.request.urlopen(sys.argv[1] + "/api/card"))["mqtt"]["queued"])' "$url")
start_broker
back=$(date +%s.%N)
python3 - "$url" "$decoder" capture2.txt "$queued" "$back" "$before" <<'PYTHON'
import json, subprocess, sys, time, urllib.request
url, decoder, capture, queued, back, before = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
deadline = time.time() + 60
while time.time() < deadline:
    mqtt = json.load(urllib.request.urlopen(url + "/api/card"))["mqtt"]
    if mqtt["state"] == "connected" and mqtt["queued"] == 0: break
    time.sleep(0.2)
time.sleep(1)
lines = open(capture).read().splitlines()[before:]
open("capture3.plain", "w").write("\n".join(l.split(" ", 1)[1] for l in lines) + "\n")
decoded = [json.loads(l) for l in subprocess.run(["node", decoder, "decode", "capture3.plain"],
                                                 capture_output=True, text=True).stdout.splitlines()]
arrivals = [float(l.split(" ", 2)[0]) for l in lines]
births = [a for a, m in zip(arrivals, decoded) if "/NBIRTH/" in m["topic"]]
historical = [(a, len([x for x in m["payload"]["metrics"] if x.get("isHistorical")])) for a, m in zip(arrivals, decoded)
              if "/DDATA/" in m["topic"]]
historical = [(a, n) for a, n in historical if n > 0]
if not births or not historical:
    print("no rebirth or no historical data seen"); sys.exit(0)
count = sum(n for a, n in historical)
span = historical[-1][0] - births[0]
print(f"{queued} changes queued after 5 s away (more during the reconnect backoff); after the rebirth {count} historical metrics arrived in "
      f"{span * 1000:.0f} ms: {count / span:.0f} metrics/s, against the scan's own rate above")
print(f"reconnect: {(births[0] - back) * 1000:.0f} ms from the broker's start to the NBIRTH (the backoff)")
PYTHON
