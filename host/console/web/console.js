// rukhost console: draws the card, gates, stations, counters and log from the same JSON API that
// scripts use (the data-file grid is grid.js), kept live by one Server-Sent Events stream (which reconnects by itself). Writes
// go through POST /api/write with the console's header, and only after the user confirms.
// What the page shows as current is decided in quality.js; times are local (time.js).

import { localTime, uptime, zoneLabel } from "./time.js";
import { consoleCurrent, gateView, stationState, valueText } from "./quality.js";
import { addLogBacklog, addLogLine, setLogChoices } from "./log.js";

const $ = (id) => document.getElementById(id);
// link: the event stream's state (connecting, live, lost); received: when each gate came in.
const state = { gates: [], received: [], stations: [], card: null, link: "connecting" };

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
export function valueCell(view) {
  const cell = el("td", { class: "value" }, el("span", { class: "shown" }, view.value));
  if (view.status === "stale") cell.append(el("span", { class: "tag" }, "stale"));
  if (view.lastGood) {
    const when = view.lastGood.time ? ` at ${localTime(view.lastGood.time)}` : "";
    cell.append(el("span", { class: "last-good" }, `last good ${valueText(view.lastGood.value)}${when}`));
  }
  return cell;
}

// How a gate is drawn now, wherever the page shows its value (the scan list too, gates.js).
export function viewOf(gate) { return gateView(gate, current(), state.received[gate.index]); }

function gateRow(gate) {
  const view = viewOf(gate);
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

// Whether what the page shows may be taken as current changed: the page's other views that show
// values (gates.js) are told, to draw them again.
let shownCurrent = null;
function announceCurrent() {
  if (shownCurrent === current()) return;
  shownCurrent = current();
  document.dispatchEvent(new CustomEvent("console:current", { detail: shownCurrent }));
}

function redraw() {
  drawCard();
  drawGates();
  drawStations();
  announceCurrent();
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
    announceCurrent();
  });
  events.addEventListener("log", (event) => addLogLine(JSON.parse(event.data)));
  events.onerror = () => setLink("lost");
}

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

// For the page's other views (alarms.js, events.js).
export { text };
