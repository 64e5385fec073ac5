// The console page's station browse: a station's family, the commands the driver speaks to it,
// its mode where it tells it, and the data files found by reading through the driver (each read
// one piece of the console's work between scan requests), drawn as the browse goes.

import { api } from "/console.js";

const $ = (id) => document.getElementById(id);

function cell(text) {
  const td = document.createElement("td");
  td.textContent = text === null || text === undefined ? "" : String(text);
  return td;
}

function draw(browse) {
  $("browse-summary").textContent =
    `node ${browse.node}: ${browse.family ?? "not configured"}, ${browse.commands} commands, ` +
    `mode ${browse.mode ?? "not told"}; ${browse.state} after ${browse.reads} reads` +
    (browse.reason ? ` (${browse.reason})` : "");
  $("browse-summary").title = browse.mode_note;
  $("browse-summary").dataset.state = browse.state;
  $("browse-files").tBodies[0].replaceChildren(...browse.files.map((file) => {
    const row = document.createElement("tr");
    row.dataset.file = file.file;
    const name = cell(file.file);
    // A file the grid shows: its first element goes to the grid's form.
    if (file.type && /^([NBFIOSATCR]|PD|ST)$/.test(file.type)) {
      const link = document.createElement("a");
      link.href = "#grid-section";
      link.textContent = file.file;
      link.onclick = () => { document.getElementById("grid-from").value = `${browse.node}$${file.file}:0`; };
      name.replaceChildren(link);
    }
    row.append(name, cell(file.type ?? "not told"), cell(file.elements), cell(file.type_from));
    return row;
  }));
}

document.addEventListener("console:browse", (event) => {
  if (event.detail.node === $("browse-node").value.trim()) draw(event.detail);
});

$("browse-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const body = { node: $("browse-node").value.trim(), last_file: Number($("browse-last").value) };
  try {
    draw(await api("/api/stations/browse", body));
  } catch (error) {
    $("browse-summary").textContent = error.message;
    $("browse-summary").dataset.state = "refused";
  }
});
