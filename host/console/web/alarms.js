// Alarms: each gate's limits (bad quality, high and low with a deadband) as the console holds
// them (GET /api/alarms), which are raised now, and a form that sets a gate's (POST /api/alarms).
// Raising and clearing are events, in the event list.
import { api, el, text } from "/console.js";

function limitCell(value) { return value === null || value === undefined ? "-" : String(value); }

function build() {
  const section = document.getElementById("alarms-section");
  section.append(
    el("h2", {}, "Alarms"),
    el("table", { id: "alarms" },
      el("thead", {}, el("tr", {}, ...["gate", "address", "on bad", "low", "high", "deadband", "raised"].map((h) => el("th", {}, h)))),
      el("tbody")),
    el("form", { id: "alarm-form", class: "inline" },
      el("select", { id: "alarm-gate", ariaLabel: "gate" }),
      el("label", {}, el("input", { id: "alarm-bad", type: "checkbox" }), " on bad quality"),
      el("input", { id: "alarm-low", type: "number", step: "any", placeholder: "low", ariaLabel: "low limit" }),
      el("input", { id: "alarm-high", type: "number", step: "any", placeholder: "high", ariaLabel: "high limit" }),
      el("input", { id: "alarm-deadband", type: "number", step: "any", min: "0", placeholder: "deadband", ariaLabel: "deadband" }),
      el("button", { type: "submit" }, "set alarms"),
      el("span", { id: "alarm-result", class: "message" })));
  document.getElementById("alarm-form").addEventListener("submit", setAlarms);
}

function number(id) {
  const value = document.getElementById(id).value.trim();
  return value === "" ? null : Number(value);
}

async function setAlarms(event) {
  event.preventDefault();
  const result = document.getElementById("alarm-result");
  try {
    const body = { gate: Number(document.getElementById("alarm-gate").value), bad: document.getElementById("alarm-bad").checked,
      low: number("alarm-low"), high: number("alarm-high"), deadband: number("alarm-deadband") ?? 0 };
    const set = await api("/api/alarms", body);
    result.textContent = `alarms of ${set.address} set`;
    result.className = "message";
    refresh();
  } catch (error) {
    result.textContent = error.message;
    result.className = "message error";
  }
}

function drawGates(gates) {
  const select = document.getElementById("alarm-gate");
  const keys = gates.map((g) => `${g.index}:${g.address}`).join("|");
  if (select.dataset.keys === keys) return;
  select.dataset.keys = keys;
  const chosen = select.value;
  select.replaceChildren(...gates.map((g) => el("option", { value: g.index, selected: String(g.index) === chosen },
    `${g.index}: ${g.label || g.address}`)));
}

async function refresh() {
  try {
    const [alarms, gates] = await Promise.all([api("/api/alarms"), api("/api/gates")]);
    drawGates(gates.gates);
    document.querySelector("#alarms tbody").replaceChildren(...alarms.alarms.map((a) => el("tr",
      { class: a.raised.length ? "alarm raised" : "alarm", "data-address": a.address, "data-raised": a.raised.join(" ") },
      el("td", {}, a.label || a.address), el("td", {}, a.address), el("td", {}, a.bad ? "yes" : "no"),
      el("td", {}, limitCell(a.low)), el("td", {}, limitCell(a.high)), el("td", {}, text(a.deadband)),
      el("td", { class: "alarm-state" }, a.raised.length ? a.raised.join(", ") : "clear"))));
  } catch (error) {
    document.getElementById("alarm-result").textContent = error.message;
  }
}

build();
refresh();
setInterval(refresh, 2000);
