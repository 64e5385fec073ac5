// The console page's data-file grid: a range of a file read through GET /api/range and drawn as
// a table. Word and float files are rows of values (ten a row; four in the binary view, its bits
// numbered); timer, counter, control and string files are a row an element with a column for
// each sub-element the console names, PID files a column an element. A value clicked is written through POST /api/write after the
// user confirms, a bit toggled, and the range read again.

import { api, el } from "/console.js";
import { localTime } from "./time.js";

const $ = (id) => document.getElementById(id);
let grid = null; // the last range read: { where, answer }, or none after a failure
let reading = false; // a read on its way: the 2-s re-read waits for it rather than piling up

// "01$T4:0" into what the rows are named by: "01$T4:" and the first element.
function splitFrom(from) {
  const match = /^(\d{1,3}\$)([A-Za-z]{1,2})(\d*):(\d+)$/.exec(from.trim());
  if (!match) return null;
  return { prefix: `${match[1]}${match[2].toUpperCase()}${match[3]}:`, first: Number(match[4]) };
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

function cellText(answer, index, format) {
  const v = answer.values[index];
  if (answer.type === "float") return format === "hex" || format === "bin" ? floatBits(v) : answer.texts[index];
  if (format === "float") return index % 2 === 0 && index + 1 < answer.values.length ? String(wordsToFloat(v, answer.values[index + 1])) : "";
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

function drawValues(answer, where, format) {
  const binary = format === "bin" && answer.type !== "float";
  const columns = format === "bin" ? 4 : 10;
  // In the binary view each column's heading numbers the bits below it, 15 on the left.
  const heading = (i) => (binary ? el("th", { class: "bit-numbers" }, `+${i}`, el("br"), ...bitSlots((bit) => el("span", { class: "bit-number" }, bit))) : el("th", {}, i));
  const rows = [el("tr", {}, el("th", {}, ""), ...Array.from({ length: columns }, (_, i) => heading(i)))];
  for (let start = 0; start < answer.values.length; start += columns) {
    const row = el("tr", {}, el("th", {}, `${where.prefix}${where.first + start}`));
    for (let i = start; i < Math.min(start + columns, answer.values.length); ++i) {
      const address = `${where.prefix}${where.first + i}`;
      const cell = el("td", { class: "cell", "data-address": address, "data-type": answer.type, title: address });
      if (binary) {
        const v = answer.values[i] & 0xffff;
        cell.append(...bitSlots((bit) => el("span", { class: "bit", "data-bit": String(bit), title: `${address}/${bit}` }, (v >> bit) & 1)));
      } else {
        cell.textContent = cellText(answer, i, format);
      }
      row.append(cell);
    }
    rows.push(row);
  }
  return rows;
}

// A structured file: one row an element, one column a sub-element, each cell addressed by its
// name (01$T4:0.ACC) so that a write goes to exactly that part. Whole words follow the format;
// floats and strings are shown as the console writes them, bits as 0 or 1.
function structuredText(column, element, format) {
  const v = element.values[column.name];
  if (column.type !== "word" || v === null || v === undefined) return element.texts[column.name] ?? "";
  if (format === "bin") return (v & 0xffff).toString(2).padStart(16, "0").replace(/(\d{4})(?=\d)/g, "$1 ");
  return WORD[format] ? WORD[format](v) : String(v);
}

function structuredCell(element, column, format) {
  const address = `${element.address}${column.suffix}`;
  return el("td", { class: column.type === "bit" ? "cell flag" : "cell", "data-address": address, "data-type": column.type, title: address },
    structuredText(column, element, format));
}

const columnTitle = (c) => (c.bit === null ? `word ${c.word ?? 0}` : `word ${c.word}, bit ${c.bit}`);

// A PID element's 44 sub-elements are too many for a row: its elements stand in columns instead,
// a row a sub-element.
function drawElements(answer, format) {
  if (answer.type === "pid") {
    const rows = [el("tr", {}, el("th", {}, ""), ...answer.elements.map((e) => el("th", {}, e.address)))];
    for (const column of answer.columns)
      rows.push(el("tr", {}, el("th", { title: columnTitle(column) }, column.name), ...answer.elements.map((e) => structuredCell(e, column, format))));
    return rows;
  }
  const rows = [el("tr", {}, el("th", {}, ""), ...answer.columns.map((c) => el("th", { title: columnTitle(c) }, c.name)))];
  for (const element of answer.elements)
    rows.push(el("tr", {}, el("th", {}, element.address), ...answer.columns.map((c) => structuredCell(element, c, format))));
  return rows;
}

function drawGrid() {
  const body = $("grid").tBodies[0];
  if (!grid) return body.replaceChildren();
  const format = $("grid-format").value;
  const { answer, where } = grid;
  body.replaceChildren(...(answer.columns ? drawElements(answer, format) : drawValues(answer, where, format)));
}

function readMessage(answer) {
  const when = localTime(answer.blocks[0].time, { milliseconds: true });
  if (answer.columns) return `read ${answer.elements.length} ${answer.type} element(s) in ${answer.blocks.length} request(s), ${when}`;
  return `read ${answer.values.length} in ${answer.blocks.length} block(s), ${when}`;
}

async function readGrid() {
  const from = $("grid-from").value.trim();
  const where = splitFrom(from);
  const message = $("grid-result");
  if (!where) {
    grid = null;
    drawGrid();
    message.textContent = "the first element is written like 01$N7:0 or 01$T4:0";
    message.className = "message error";
    return;
  }
  reading = true;
  try {
    const count = Number($("grid-count").value);
    const answer = await api(`/api/range?from=${encodeURIComponent(from)}&count=${count}`);
    grid = { where, answer };
    message.textContent = readMessage(answer);
    message.className = "message";
    drawGrid();
  } catch (error) {
    // A table under an error would be read as the answer: the failed read leaves none.
    grid = null;
    drawGrid();
    message.textContent = error.message;
    message.className = "message error";
  } finally {
    reading = false;
  }
}

function parseCellInput(input, format, type) {
  const t = input.trim();
  if (type === "string") return input;
  if (type === "float") { const v = Number(t); return t !== "" && Number.isFinite(v) ? v : null; }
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

const TYPE_WORDS = { float: "number", string: "text", word: "16-bit value" };

async function onGridClick(event) {
  const cell = event.target.closest("td.cell");
  if (!grid || !cell) return;
  const address = cell.dataset.address;
  const format = $("grid-format").value;
  const bit = event.target.closest(".bit");
  if (bit || cell.dataset.type === "bit") {
    // A bit of a word file's binary view (01$N7:3/4), or a named bit of a structured file (01$T4:0.EN).
    const shown = bit ? bit.textContent : cell.textContent;
    const target = bit ? `${address}/${bit.dataset.bit}` : address;
    const newValue = shown === "1" ? 0 : 1;
    if (!window.confirm(`Set bit ${target} to ${newValue} in the PLC?`)) return;
    return writeAndReread({ address: target, type: "bit", value: newValue }, `${target} = ${newValue}`);
  }
  const type = cell.dataset.type === "float" || cell.dataset.type === "string" ? cell.dataset.type : "word";
  const shownFormat = type !== "word" ? type : format === "float" || format === "bin" ? "dec" : format;
  const input = window.prompt(`New value for ${address} (${shownFormat})`, cell.textContent);
  if (input === null) return;
  const value = parseCellInput(input, shownFormat, type);
  if (value === null) {
    $("grid-result").textContent = `"${input}" is not a ${TYPE_WORDS[type]}`;
    $("grid-result").className = "message error";
    return;
  }
  const shownValue = type === "string" ? `"${value}"` : value;
  if (!window.confirm(`Write ${shownValue} to ${address} in the PLC?`)) return;
  return writeAndReread({ address, type, value }, `${address} = ${shownValue}`);
}

$("grid-form").addEventListener("submit", (event) => { event.preventDefault(); readGrid(); });
$("grid-format").addEventListener("change", drawGrid);
$("grid").addEventListener("click", onGridClick);
setInterval(() => { if ($("grid-live").checked && grid && !reading) readGrid(); }, 2000);
