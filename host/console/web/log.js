// The driver log on the page: filtered by level, station and gate; a line that repeats one of
// the last few shown (a card outage repeats the same three lines per gate per scan) is folded
// into it with a count and the time of its last repeat, so the line naming the cause stays in
// view; the whole log as the console holds it can be downloaded as text.

import { localTime } from "./time.js";

const KEPT = 300;          // entries (after folding) the page holds
const FOLD_WINDOW = 8;     // how far back a repeat is looked for
const OPERATOR_LEVEL = 32; // the driver's other level, 8, is detail

const $ = (id) => document.getElementById(id);
const RECEIVED_KEPT = 5000; // unfolded lines kept for the download
const entries = [];        // { level, text, count, first, last, sequence }
const received = [];       // the lines as they came
let lastSequence = 0;

// The gate addresses a line names ("Gate Address: 03$N7:0") and the station of each, and the
// stations named as "DH+ Address 3" / "DH485 Address 3" by the card's configuration lines.
function subjects(text) {
  const gates = [...text.matchAll(/\b(\d{1,3})\$[A-Za-z][\w:./]*/g)].map((m) => m[0].replace(/[.,;]$/, ""));
  const stations = gates.map((g) => g.split("$")[0]);
  for (const m of text.matchAll(/\bAddress\s+(\d{1,3}) is\b/g)) stations.push(m[1]);
  return { gates, stations: stations.map((s) => String(Number.parseInt(s, 10))) };
}

function matches(entry) {
  if (entry.level < Number($("log-level").value)) return false;
  const station = $("log-station").value;
  const gate = $("log-gate").value;
  if (!station && !gate) return true;
  const named = subjects(entry.text);
  if (station && !named.stations.includes(String(Number.parseInt(station, 10)))) return false;
  if (gate && !named.gates.includes(gate)) return false;
  return true;
}

function entryItem(entry) {
  const item = document.createElement("li");
  item.className = entry.level >= OPERATOR_LEVEL ? "operator" : "";
  item.value = entry.sequence; // the console's own numbering of its lines
  item.dataset.level = String(entry.level);
  item.dataset.count = String(entry.count);
  item.append(`${localTime(entry.first, { milliseconds: true })} [${entry.level}] ${entry.text}`);
  if (entry.count > 1) {
    const repeat = document.createElement("span");
    repeat.className = "repeat";
    repeat.textContent = `×${entry.count}, last ${localTime(entry.last, { milliseconds: true })}`;
    item.append(" ", repeat);
  }
  return item;
}

function draw() {
  const list = $("log");
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.replaceChildren(...entries.filter(matches).map(entryItem));
  if (atBottom) list.scrollTop = list.scrollHeight;
}

let drawPending = false;
function drawSoon() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => { drawPending = false; draw(); });
}

export function addLogLine(line) {
  if (line.sequence <= lastSequence) return;
  lastSequence = line.sequence;
  received.push(line);
  if (received.length > RECEIVED_KEPT) received.splice(0, received.length - RECEIVED_KEPT);
  const from = Math.max(0, entries.length - FOLD_WINDOW);
  for (let i = entries.length - 1; i >= from; --i) {
    const entry = entries[i];
    if (entry.text !== line.text || entry.level !== line.level) continue;
    entry.count += 1;
    entry.last = line.time;
    entry.sequence = line.sequence;
    entries.splice(i, 1);
    entries.push(entry);
    return drawSoon();
  }
  entries.push({ level: line.level, text: line.text, count: 1, first: line.time, last: line.time, sequence: line.sequence });
  while (entries.length > KEPT) entries.shift();
  drawSoon();
}

// The backlog a (re)connected stream starts with: a console started anew numbers its lines from
// 1 again, which the page takes as a new log rather than lines it has seen.
export function addLogBacklog(lines) {
  if (lines.length > 0 && lines[lines.length - 1].sequence < lastSequence) lastSequence = 0;
  lines.forEach(addLogLine);
}

// The station and gate choices follow the scan: kept as chosen while the lists change, and left
// alone while they do not (a list open under the user's pointer stays open).
function fillChoices(select, everything, values) {
  const key = values.join("\n");
  if (select.dataset.values === key) return;
  select.dataset.values = key;
  const chosen = select.value;
  const options = [new Option(everything, "")];
  for (const value of values) options.push(new Option(value, value));
  select.replaceChildren(...options);
  select.value = values.includes(chosen) ? chosen : "";
}

export function setLogChoices(stations, gates) {
  fillChoices($("log-station"), "every station", stations.map((s) => s.node));
  fillChoices($("log-gate"), "every gate", [...new Set(gates.map((g) => g.address))]);
}

// Every line the page has received (the console's backlog when the page opened, then each one
// as it came), unfolded and unfiltered, with its UTC time as the console wrote it and the local
// time beside it, as tab-separated text.
function download() {
  const rows = received.map((line) =>
    `${line.time}\t${localTime(line.time, { milliseconds: true })}\t${line.level}\t${line.text}`);
  const blob = new Blob([`utc\tlocal\tlevel\ttext\n${rows.join("\n")}\n`], { type: "text/plain" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = `rukhost-log-${new Date().toISOString().replace(/[:.]/g, "-")}.txt`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  $("log-result").textContent = received.length === 0 ? "no lines yet"
    : `${received.length} line(s) since ${localTime(received[0].time)}`;
}

for (const id of ["log-level", "log-station", "log-gate"]) $(id).addEventListener("change", draw);
$("log-download").addEventListener("click", download);
