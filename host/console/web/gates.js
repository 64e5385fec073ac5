// The console page's gate administration: the scan's list with its place, address, type and
// label, edited, removed, moved, loaded from a gate file and saved as one (the file's text goes
// in the request; the console keeps no file of its own), and a write to a gate's address asked
// for and confirmed as the grid asks. It draws from the events console.js passes on, each value as
// the gate table draws it (greyed, "—" or "unknown" when it is not current).

import { api, el, valueCell, viewOf } from "/console.js";
import { valueText } from "./quality.js";

const $ = (id) => document.getElementById(id);
const admin = { gates: [], readOnly: false, editing: null };

function say(text, failed = false) {
  const message = $("gate-admin-result");
  message.textContent = text;
  message.className = failed ? "message error" : "message";
}

async function act(what, path, body) {
  try {
    await api(path, body);
    say(what);
  } catch (error) {
    say(`${what}: ${error.message}`, true);
  }
}

// A value typed for a gate, as the write's body takes it; null when it is not one.
function valueFor(gate, text) {
  const t = text.trim();
  if (gate.type === "string") return t;
  const v = Number(t);
  if (t === "" || !Number.isFinite(v)) return null;
  if (gate.type === "float") return v;
  return Number.isInteger(v) ? v : null;
}

async function writeGate(gate) {
  const input = window.prompt(`New value for ${gate.address} (${gate.type})`, valueText(gate.value).replace(/^"|"$/g, ""));
  if (input === null) return;
  const value = valueFor(gate, input);
  if (value === null) return say(`"${input}" is not a ${gate.type} value`, true);
  if (!window.confirm(`Write ${JSON.stringify(value)} to ${gate.address} in the PLC?`)) return;
  await act(`wrote ${gate.address} = ${JSON.stringify(value)}`, "/api/write", { address: gate.address, type: gate.type, value });
}

function startEdit(gate) {
  admin.editing = { index: gate.index, was: gate.address };
  $("gate-edit-address").value = gate.address;
  $("gate-edit-type").value = gate.type;
  $("gate-edit-label").value = gate.label === gate.address ? "" : gate.label;
  $("gate-edit-place").textContent = `gate ${gate.index} (${gate.address})`;
  $("gate-edit").hidden = false;
}

function gateRow(gate) {
  const button = (label, name, onClick, disabled = false) =>
    el("button", { type: "button", "data-action": name, disabled: disabled || admin.readOnly, onclick: onClick }, label);
  const last = admin.gates.length - 1;
  // The value as the gate table shows it: current only while the page can know it is.
  const view = viewOf(gate);
  return el("tr", { "data-index": String(gate.index), "data-address": gate.address, "data-status": view.status,
                    class: `value-${view.status}` },
    el("td", {}, String(gate.index)), el("td", {}, gate.address), el("td", {}, gate.type), el("td", {}, gate.label),
    valueCell(view),
    el("td", { class: "actions" },
      button("write", "write", () => writeGate(gate), gate.count > 0),
      button("edit", "edit", () => startEdit(gate)),
      button("up", "up", () => act(`moved ${gate.address} up`, "/api/gates/move",
        { index: gate.index, was: gate.address, to: gate.index - 1 }), gate.index === 0),
      button("down", "down", () => act(`moved ${gate.address} down`, "/api/gates/move",
        { index: gate.index, was: gate.address, to: gate.index + 1 }), gate.index === last),
      button("remove", "remove", () => {
        if (window.confirm(`Remove ${gate.address} from the scan?`))
          act(`removed ${gate.address}`, "/api/gates/remove", { index: gate.index, was: gate.address });
      })));
}

function draw() {
  $("gate-admin").tBodies[0].replaceChildren(...admin.gates.map(gateRow));
  for (const control of document.querySelectorAll("#gate-admin-section .changes")) control.disabled = admin.readOnly;
}

document.addEventListener("console:hello", (event) => {
  admin.gates = event.detail.gates;
  admin.readOnly = Boolean(event.detail.card && event.detail.card.read_only);
  draw();
});
document.addEventListener("console:gates", (event) => { admin.gates = event.detail.gates; draw(); });
document.addEventListener("console:current", draw);
document.addEventListener("console:gate", (event) => {
  const gate = event.detail;
  if (admin.gates[gate.index] && admin.gates[gate.index].address === gate.address) {
    admin.gates[gate.index] = gate;
    const row = $("gate-admin").tBodies[0].rows[gate.index];
    if (row) row.replaceWith(gateRow(gate));
  }
});

$("gate-edit").addEventListener("submit", async (event) => {
  event.preventDefault();
  const edit = admin.editing;
  if (!edit) return;
  const body = { index: edit.index, was: edit.was, address: $("gate-edit-address").value.trim(),
                 type: $("gate-edit-type").value, label: $("gate-edit-label").value.trim() };
  await act(`gate ${edit.index} is ${body.address}`, "/api/gates/edit", body);
  admin.editing = null;
  $("gate-edit").hidden = true;
});
$("gate-edit-cancel").addEventListener("click", () => { admin.editing = null; $("gate-edit").hidden = true; });

$("gate-file").addEventListener("change", async () => {
  const file = $("gate-file").files[0];
  if (!file) return;
  const text = await file.text();
  const mode = $("gate-file-mode").value;
  await act(`loaded ${file.name} (${mode})`, "/api/gates/load", { text, mode });
  $("gate-file").value = "";
});
