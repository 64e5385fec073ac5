// rukhost console: draws the card, gates, stations, counters and log from the same JSON API that
// scripts use, kept live by one Server-Sent Events stream (which reconnects by itself). Writes
// go through POST /api/write with the console's header, and only after the user confirms.
// What the page shows as current is decided in quality.js; times are local (time.js).

import { localTime, uptime, zoneLabel } from "./time.js";
import { consoleCurrent, gateView, stationState, valueText } from "./quality.js";
import { addLogBacklog, addLogLine, setLogChoices } from "./log.js";

const $ = (id) => document.getElementById(id);
// link: the event stream's state (connecting, live, lost); received: when each gate came in.
const state = { gates: [], received: [], stations: [], card: null, link: "connecting", grid: null };

function text(value) { return value === null || value === undefined ? "" : String(value); }

export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") node.className = value;
    else if (name.startsWith("data-")) node.setAttribute(name, value);
    else node[name] = value;
  }
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(text(child)));
  return node;
}

export async function api(path, body) {
  const options = body === undefined ? {} : {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Rukktx-Request": "1" },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, options);
  const answer = await response.json().catch(() => ({ error: { reason: `HTTP ${response.status}` } }));
  if (!response.ok) throw new Error(answer.error ? answer.error.reason : `HTTP ${response.status}`);
  return answer;
}

const current = () => consoleCurrent(state.link, state.card);

// --- card ---------------------------------------------------------------------------------------

// Said across the page's top whenever what it shows is not current: the stream lost (the console
// itself may be gone) or the card not open, with the cause the console gives.
function cardCause() {
  const card = state.card || {};
  if (card.reason) return card.reason;
  const failed = state.gates.find((g) => g && g.error_code && g.error_code.startsWith("card_"));
  return failed ? failed.error : "";
}

function drawBanner() {
  const banner = $("banner");
  let message = "";
  if (state.link === "lost") {
    message = `Live updates lost: the console at ${location.host} does not answer; reconnecting. ` +
      "Every value below is unknown until it is back.";
  } else if (state.card && state.card.state !== "open") {
    const cause = cardCause();
    const said = cause ? `: ${cause}${/[.!?]$/.test(cause) ? "" : "."}` : ".";
    message = `The card is ${state.card.state}${said} ` +
      "Values are not current and stations unknown until it is open again.";
  }
  banner.hidden = message === "";
  banner.dataset.kind = state.link === "lost" ? "link" : message ? "card" : "";
  banner.textContent = message;
  document.body.classList.toggle("not-current", !current());
}

function drawCard() {
  drawBanner();
  const card = state.card;
  if (!card) return;
  $("card-variant").textContent = card.variant;
  const cardState = $("card-state");
  const shown = state.link === "live" ? card.state : "unknown";
  cardState.textContent = shown;
  cardState.className = `state ${shown}`;
  $("card-restarts").textContent = card.restarts;
  $("card-cycles").textContent = card.cycles;
  $("card-overruns").textContent = card.overruns;
  $("card-cycle").textContent = `${(card.last_cycle_seconds * 1000).toFixed(0)} ms of ${card.interval_ms}`;
  $("card-uptime").textContent = uptime(card.uptime_seconds);
  $("card-uptime").title = card.started ? `card open since ${localTime(card.started)}` : "";
  $("read-only").hidden = !card.read_only;
  $("logout").hidden = !card.login;
  drawMqtt(card.mqtt);
  const c = card.counters;
  $("card-counters").replaceChildren(
    el("span", {}, `requests ${c.requests}`), el("span", {}, `good ${c.good}`), el("span", {}, `failed ${c.failed}`),
    el("span", {}, `time-outs ${c.timeouts}`), el("span", {}, `retries ${c.retries}`),
    el("span", {}, `card restarts ${c.card_restarts}`), el("span", {}, `reopens ${c.card_reopens}`),
    el("span", {}, `rtt ${c.round_trip_ms.last} / ${c.round_trip_ms.mean} / ${c.round_trip_ms.max} ms`),
    ...Object.entries(c.errors).map(([name, count]) => el("span", {}, `${name} ${count}`)));
}

// The broker's side (rukhost serve --mqtt): its state and store-and-forward queue. The cycle
// events do not carry it, so it is asked for every few seconds while the console has one.
function drawMqtt(mqtt) {
  $("card-mqtt").hidden = !mqtt;
  if (!mqtt) return;
  const mqttState = $("card-mqtt-state");
  mqttState.textContent = mqtt.state;
  mqttState.className = `state ${mqtt.state === "connected" ? "open" : "closed"}`;
  mqttState.title = mqtt.last_error || "";
  $("card-mqtt-detail").textContent =
    `${mqtt.group}/${mqtt.edge_node} bdSeq ${mqtt.bdseq}, queued ${mqtt.queued} of ${mqtt.queue_limit}, ` +
    `dropped ${mqtt.dropped}, writes ${mqtt.writes ? "taken" : "refused"}`;
}

setInterval(async () => {
  if (!state.card || !state.card.mqtt) return;
  try {
    state.card.mqtt = (await api("/api/card")).mqtt;
    drawMqtt(state.card.mqtt);
  } catch (e) { /* the event stream shows the console's own state */ }
}, 2000);

// --- gates --------------------------------------------------------------------------------------

// The value cell: the value when it is current; otherwise greyed, "—" for a value there is not,
// and the last good value with its local time beside it.
function valueCell(view) {
  const cell = el("td", { class: "value" }, el("span", { class: "shown" }, view.value));
  if (view.status === "stale") cell.append(el("span", { class: "tag" }, "stale"));
  if (view.lastGood) {
    const when = view.lastGood.time ? ` at ${localTime(view.lastGood.time)}` : "";
    cell.append(el("span", { class: "last-good" }, `last good ${valueText(view.lastGood.value)}${when}`));
  }
  return cell;
}

function gateRow(gate) {
  const view = gateView(gate, current(), state.received[gate.index]);
  const quality = el("span", { class: `quality ${view.quality}` }, view.quality);
  const address = el("td", {}, gate.address);
  if (gate.demoted) address.append(el("span", { class: "tag" }, "demoted"));
  const classes = [`value-${view.status}`, gate.demoted ? "demoted" : ""].join(" ").trim();
  const row = el("tr", { "data-address": gate.address, "data-quality": view.quality, "data-status": view.status,
                         "data-demoted": String(gate.demoted), class: classes },
    el("td", {}, gate.label), address, el("td", {}, gate.type),
    valueCell(view), el("td", {}, quality),
    el("td", { class: "reason" }, text(gate.error)), el("td", {}, localTime(gate.time, { milliseconds: true })),
    el("td", {}, gate.ms), el("td", {}, gate.reads), el("td", {}, gate.failures), el("td", {}, gate.changes));
  return row;
}

function drawGate(gate) {
  state.gates[gate.index] = gate;
  state.received[gate.index] = Date.now();
  const body = $("gates").tBodies[0];
  const row = gateRow(gate);
  const old = body.rows[gate.index];
  if (old) {
    if (old.querySelector(".shown").textContent !== row.querySelector(".shown").textContent) row.classList.add("changed");
    old.replaceWith(row);
  } else {
    body.append(row);
  }
}

function drawGates() {
  $("gates").tBodies[0].replaceChildren(...state.gates.map(gateRow));
  setLogChoices(state.stations, state.gates);
}

// --- stations -----------------------------------------------------------------------------------

function drawStations() {
  setLogChoices(state.stations, state.gates);
  $("stations").tBodies[0].replaceChildren(...state.stations.map((s) => {
    const c = s.counters;
    const shown = stationState(s, current());
    return el("tr", { "data-node": s.node, "data-state": shown, class: s.demoted ? "demoted" : "" },
      el("td", {}, s.node), el("td", {}, text(s.family)),
      el("td", {}, el("span", { class: `station-state ${shown}` }, shown),
        s.last_good ? el("span", { class: "last-good" }, `last good ${localTime(s.last_good)}`) : ""),
      el("td", { class: "reason" }, text(s.reason)), el("td", {}, c.requests), el("td", {}, c.good),
      el("td", {}, c.timeouts), el("td", {}, c.retries),
      el("td", {}, `${c.round_trip_ms.last} / ${c.round_trip_ms.mean} / ${c.round_trip_ms.max}`));
  }));
}

// --- the data-file grid -------------------------------------------------------------------------

function splitFrom(from) {
  const match = /^(\d{1,3}\$)([A-Za-z])(\d*):(\d+)$/.exec(from.trim());
  if (!match) return null;
  return { prefix: `${match[1]}${match[2].toUpperCase()}${match[3]}:`, letter: match[2].toUpperCase(), first: Number(match[4]) };
}

const WORD = { dec: (v) => String(v), hex: (v) => (v & 0xffff).toString(16).toUpperCase().padStart(4, "0"),
  ascii: (v) => {
    const c = (b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : ".");
    return c(v & 0xff) + c((v >> 8) & 0xff);
  } };

function wordsToFloat(low, high) {
  const view = new DataView(new ArrayBuffer(4));
  view.setUint16(0, high & 0xffff);
  view.setUint16(2, low & 0xffff);
  return view.getFloat32(0);
}

function floatBits(value) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value);
  return view.getUint32(0).toString(16).toUpperCase().padStart(8, "0");
}

function cellText(grid, index, format) {
  const v = grid.values[index];
  if (grid.type === "float") return format === "hex" || format === "bin" ? floatBits(v) : String(v);
  if (format === "float") return index % 2 === 0 && index + 1 < grid.values.length ? String(wordsToFloat(v, grid.values[index + 1])) : "";
  return WORD[format] ? WORD[format](v) : String(v);
}

// Sixteen bit places, 15 first, a gap after each four, each made by place(bit).
function bitSlots(place) {
  const slots = [];
  for (let bit = 15; bit >= 0; --bit) {
    slots.push(place(bit));
    if (bit % 4 === 0 && bit > 0) slots.push(el("span", { class: "nibble-gap" }));
  }
  return slots;
}

function drawGrid() {
  const grid = state.grid;
  const body = $("grid").tBodies[0];
  if (!grid) return body.replaceChildren();
  const format = $("grid-format").value;
  const binary = format === "bin" && grid.type !== "float";
  const columns = format === "bin" ? 4 : 10;
  // In the binary view each column's heading numbers the bits below it, 15 on the left.
  const heading = (i) => (binary ? el("th", { class: "bit-numbers" }, `+${i}`, el("br"), ...bitSlots((bit) => el("span", { class: "bit-number" }, bit))) : el("th", {}, i));
  const rows = [el("tr", {}, el("th", {}, ""), ...Array.from({ length: columns }, (_, i) => heading(i)))];
  for (let start = 0; start < grid.values.length; start += columns) {
    const row = el("tr", {}, el("th", {}, `${grid.where.prefix}${grid.where.first + start}`));
    for (let i = start; i < Math.min(start + columns, grid.values.length); ++i) {
      const address = `${grid.where.prefix}${grid.where.first + i}`;
      const cell = el("td", { class: "cell", "data-address": address, title: address });
      if (binary) {
        const v = grid.values[i] & 0xffff;
        cell.append(...bitSlots((bit) => el("span", { class: "bit", "data-bit": String(bit), title: `${address}/${bit}` }, (v >> bit) & 1)));
      } else {
        cell.textContent = cellText(grid, i, format);
      }
      row.append(cell);
    }
    rows.push(row);
  }
  body.replaceChildren(...rows);
}

async function readGrid() {
  const from = $("grid-from").value.trim();
  const where = splitFrom(from);
  const message = $("grid-result");
  if (!where) {
    state.grid = null;
    drawGrid();
    message.textContent = "the first element is written like 01$N7:0";
    message.className = "message error";
    return;
  }
  try {
    const count = Number($("grid-count").value);
    const answer = await api(`/api/range?from=${encodeURIComponent(from)}&count=${count}`);
    state.grid = { where, type: answer.type, values: answer.values };
    message.textContent = `read ${answer.values.length} in ${answer.blocks.length} block(s), ${localTime(answer.blocks[0].time, { milliseconds: true })}`;
    message.className = "message";
    drawGrid();
  } catch (error) {
    // A table under an error would be read as the answer: the failed read leaves none.
    state.grid = null;
    drawGrid();
    message.textContent = error.message;
    message.className = "message error";
  }
}

function parseCellInput(input, format, isFloat) {
  const t = input.trim();
  if (isFloat) { const v = Number(t); return Number.isFinite(v) ? v : null; }
  let v;
  if (format === "hex") v = parseInt(t.replace(/^0x/i, ""), 16);
  else if (format === "bin") v = parseInt(t.replace(/\s/g, ""), 2);
  else if (format === "ascii") v = t.length === 2 ? t.charCodeAt(0) | (t.charCodeAt(1) << 8) : NaN;
  else v = /^-?\d+$/.test(t) ? Number(t) : NaN;
  if (!Number.isInteger(v) || v < -32768 || v > 65535) return null;
  return v > 32767 ? v - 65536 : v;
}

async function writeAndReread(body, what) {
  const message = $("grid-result");
  try {
    await api("/api/write", body);
    message.textContent = `wrote ${what}`;
    message.className = "message";
  } catch (error) {
    message.textContent = `${what}: ${error.message}`;
    message.className = "message error";
  }
  await readGrid();
}

async function onGridClick(event) {
  const grid = state.grid;
  const cell = event.target.closest("td.cell");
  if (!grid || !cell) return;
  const address = cell.dataset.address;
  const format = $("grid-format").value;
  const bit = event.target.closest(".bit");
  if (bit) {
    const newValue = bit.textContent === "1" ? 0 : 1;
    const target = `${address}/${bit.dataset.bit}`;
    if (!window.confirm(`Set bit ${target} to ${newValue} in the PLC?`)) return;
    return writeAndReread({ address: target, type: "bit", value: newValue }, `${target} = ${newValue}`);
  }
  const isFloat = grid.type === "float";
  const shownFormat = isFloat ? "dec" : format === "float" || format === "bin" ? "dec" : format;
  const input = window.prompt(`New value for ${address} (${isFloat ? "float" : shownFormat})`, cell.textContent);
  if (input === null) return;
  const value = parseCellInput(input, shownFormat, isFloat);
  if (value === null) {
    $("grid-result").textContent = `"${input}" is not a ${isFloat ? "number" : "16-bit value"}`;
    $("grid-result").className = "message error";
    return;
  }
  if (!window.confirm(`Write ${value} to ${address} in the PLC?`)) return;
  return writeAndReread({ address, type: isFloat ? "float" : "word", value }, `${address} = ${value}`);
}

// --- live updates -------------------------------------------------------------------------------

// Everything drawn from the console's state is drawn again when the link or the card changes,
// so that no row goes on claiming what the page can no longer know.
function setLink(link) {
  const changed = state.link !== link;
  state.link = link;
  const linkState = $("link-state");
  linkState.textContent = link === "lost" ? "lost, reconnecting" : link;
  linkState.className = link === "lost" ? "lost" : "";
  if (changed) redraw();
}

function redraw() {
  drawCard();
  drawGates();
  drawStations();
}

function connect() {
  const events = new EventSource("/api/events");
  events.addEventListener("hello", (event) => {
    const hello = JSON.parse(event.data);
    const now = Date.now();
    state.card = hello.card;
    state.gates = hello.gates;
    state.received = hello.gates.map(() => now);
    state.stations = hello.stations;
    addLogBacklog(hello.log);
    setLink("live");
    redraw();
  });
  events.addEventListener("gate", (event) => drawGate(JSON.parse(event.data)));
  events.addEventListener("gates", (event) => {
    state.gates = JSON.parse(event.data).gates;
    state.received = state.gates.map(() => Date.now());
    drawGates();
  });
  // What the page's other modules draw (gates.js, stations.js) is passed on to them.
  for (const name of ["hello", "gate", "gates", "browse", "change"])
    events.addEventListener(name, (event) =>
      document.dispatchEvent(new CustomEvent(`console:${name}`, { detail: JSON.parse(event.data) })));
  events.addEventListener("cycle", (event) => {
    const cycle = JSON.parse(event.data);
    const wasOpen = state.card && state.card.state === "open";
    state.card = Object.assign(state.card || {}, cycle.card);
    state.stations = cycle.stations;
    if (wasOpen !== (state.card.state === "open")) drawGates();
    drawCard();
    drawStations();
  });
  events.addEventListener("log", (event) => addLogLine(JSON.parse(event.data)));
  events.onerror = () => setLink("lost");
}

$("grid-form").addEventListener("submit", (event) => { event.preventDefault(); readGrid(); });
$("grid-format").addEventListener("change", drawGrid);
$("grid").addEventListener("click", onGridClick);
setInterval(() => { if ($("grid-live").checked && state.grid) readGrid(); }, 2000);
$("add-gate").addEventListener("submit", async (event) => {
  event.preventDefault();
  const result = $("add-result");
  try {
    const body = { address: $("add-address").value.trim(), type: $("add-type").value };
    if ($("add-label").value.trim()) body.label = $("add-label").value.trim();
    const added = await api("/api/gates", body);
    result.textContent = `added ${added.address}`;
    result.className = "message";
  } catch (error) {
    result.textContent = error.message;
    result.className = "message error";
  }
});
// The session ends on the console's side, then the page goes back to the login form.
$("logout").addEventListener("click", async () => {
  try {
    await api("/logout", {});
  } catch (error) { /* the form is the right place either way */ }
  location.replace("/login");
});
$("local-zone").textContent = zoneLabel();
connect();
