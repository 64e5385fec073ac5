// rukhost console: draws the card, gates, stations, counters and log from the same JSON API that
// scripts use, kept live by one Server-Sent Events stream (which reconnects by itself). Writes
// go through POST /api/write with the console's header, and only after the user confirms.

const $ = (id) => document.getElementById(id);
const state = { gates: [], stations: [], card: null, log: [], lastLog: 0, grid: null };
const LOG_KEPT = 300;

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

function formatValue(gate) {
  if (gate.value === null || gate.value === undefined) return "";
  if (typeof gate.value === "string") return JSON.stringify(gate.value);
  if (Array.isArray(gate.value)) return gate.value.join(" ");
  return String(gate.value);
}

function time(iso) { return iso ? iso.substring(11, 23) : ""; }

// --- card ---------------------------------------------------------------------------------------

function drawCard() {
  const card = state.card;
  if (!card) return;
  $("card-variant").textContent = card.variant;
  const cardState = $("card-state");
  cardState.textContent = card.state;
  cardState.className = `state ${card.state}`;
  $("card-restarts").textContent = card.restarts;
  $("card-cycles").textContent = card.cycles;
  $("card-overruns").textContent = card.overruns;
  $("card-cycle").textContent = `${(card.last_cycle_seconds * 1000).toFixed(0)} ms of ${card.interval_ms}`;
  $("card-uptime").textContent = `${Math.round(card.uptime_seconds)} s`;
  $("read-only").hidden = !card.read_only;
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

function gateRow(gate) {
  const quality = el("span", { class: `quality ${gate.quality}` }, gate.quality);
  const address = el("td", {}, gate.address);
  if (gate.demoted) address.append(el("span", { class: "tag" }, "demoted"));
  const row = el("tr", { "data-address": gate.address, "data-quality": gate.quality,
                         "data-demoted": String(gate.demoted), class: gate.demoted ? "demoted" : "" },
    el("td", {}, gate.label), address, el("td", {}, gate.type),
    el("td", { class: "value" }, formatValue(gate)), el("td", {}, quality),
    el("td", { class: "reason" }, text(gate.error)), el("td", {}, time(gate.time)),
    el("td", {}, gate.ms), el("td", {}, gate.reads), el("td", {}, gate.failures), el("td", {}, gate.changes));
  return row;
}

function drawGate(gate) {
  state.gates[gate.index] = gate;
  const body = $("gates").tBodies[0];
  const row = gateRow(gate);
  const old = body.rows[gate.index];
  if (old) {
    if (old.cells[3].textContent !== row.cells[3].textContent) row.classList.add("changed");
    old.replaceWith(row);
  } else {
    body.append(row);
  }
}

function drawGates() {
  $("gates").tBodies[0].replaceChildren(...state.gates.map(gateRow));
}

// --- stations -----------------------------------------------------------------------------------

function drawStations() {
  $("stations").tBodies[0].replaceChildren(...state.stations.map((s) => {
    const c = s.counters;
    return el("tr", { "data-node": s.node, "data-state": s.state, class: s.demoted ? "demoted" : "" },
      el("td", {}, s.node), el("td", {}, text(s.family)),
      el("td", {}, el("span", { class: `station-state ${s.state}` }, s.state)),
      el("td", { class: "reason" }, text(s.reason)), el("td", {}, c.requests), el("td", {}, c.good),
      el("td", {}, c.timeouts), el("td", {}, c.retries),
      el("td", {}, `${c.round_trip_ms.last} / ${c.round_trip_ms.mean} / ${c.round_trip_ms.max}`));
  }));
}

// --- log ----------------------------------------------------------------------------------------

function addLog(line) {
  if (line.sequence <= state.lastLog) return;
  state.lastLog = line.sequence;
  const list = $("log");
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(el("li", { value: line.sequence, class: line.level >= 32 ? "operator" : "" },
    `${time(line.time)} [${line.level}] ${line.text}`));
  while (list.children.length > LOG_KEPT) list.firstChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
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

function drawGrid() {
  const grid = state.grid;
  const body = $("grid").tBodies[0];
  if (!grid) return body.replaceChildren();
  const format = $("grid-format").value;
  const columns = format === "bin" ? 4 : 10;
  const rows = [el("tr", {}, el("th", {}, ""), ...Array.from({ length: columns }, (_, i) => el("th", {}, i)))];
  for (let start = 0; start < grid.values.length; start += columns) {
    const row = el("tr", {}, el("th", {}, `${grid.where.prefix}${grid.where.first + start}`));
    for (let i = start; i < Math.min(start + columns, grid.values.length); ++i) {
      const address = `${grid.where.prefix}${grid.where.first + i}`;
      const cell = el("td", { class: "cell", "data-address": address, title: address });
      if (format === "bin" && grid.type !== "float") {
        const v = grid.values[i] & 0xffff;
        for (let bit = 15; bit >= 0; --bit) {
          cell.append(el("span", { class: "bit", "data-bit": String(bit), title: `${address}/${bit}` }, (v >> bit) & 1));
          if (bit % 4 === 0 && bit > 0) cell.append(" ");
        }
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
    message.textContent = "the first element is written like 01$N7:0";
    message.className = "message error";
    return;
  }
  try {
    const count = Number($("grid-count").value);
    const answer = await api(`/api/range?from=${encodeURIComponent(from)}&count=${count}`);
    state.grid = { where, type: answer.type, values: answer.values };
    message.textContent = `read ${answer.values.length} in ${answer.blocks.length} block(s), ${time(answer.blocks[0].time)}`;
    message.className = "message";
    drawGrid();
  } catch (error) {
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

function connect() {
  const events = new EventSource("/api/events");
  const linkState = $("link-state");
  events.addEventListener("hello", (event) => {
    const hello = JSON.parse(event.data);
    state.card = hello.card;
    state.gates = hello.gates;
    state.stations = hello.stations;
    drawCard();
    drawGates();
    drawStations();
    hello.log.forEach(addLog);
    linkState.textContent = "live";
    linkState.className = "";
  });
  events.addEventListener("gate", (event) => drawGate(JSON.parse(event.data)));
  events.addEventListener("gates", (event) => { state.gates = JSON.parse(event.data).gates; drawGates(); });
  // What the page's other modules draw (gates.js, stations.js) is passed on to them.
  for (const name of ["hello", "gate", "gates", "browse", "change"])
    events.addEventListener(name, (event) =>
      document.dispatchEvent(new CustomEvent(`console:${name}`, { detail: JSON.parse(event.data) })));
  events.addEventListener("cycle", (event) => {
    const cycle = JSON.parse(event.data);
    state.card = Object.assign(state.card || {}, cycle.card);
    state.stations = cycle.stations;
    drawCard();
    drawStations();
  });
  events.addEventListener("log", (event) => addLog(JSON.parse(event.data)));
  events.onerror = () => {
    linkState.textContent = "lost, reconnecting";
    linkState.className = "lost";
  };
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
connect();
