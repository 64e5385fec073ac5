// Trends: the samples the console keeps of each gate (GET /api/history), drawn by the page as
// SVG for the gates chosen, a line each on one time axis; a failed read breaks the line and is
// marked red below it. Links download the trend and the gate table as CSV.
import { api, el } from "/console.js";

const SVG = "http://www.w3.org/2000/svg";
const COLORS = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e", "#ad1457"];
const WIDTH = 900, HEIGHT = 260, LEFT = 64, RIGHT = 12, TOP = 10, BOTTOM = 34;
const trend = { chosen: new Set(), gates: [], started: false };

function svg(tag, attributes = {}, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function localTime(ms, withDate) {
  const options = { hour: "2-digit", minute: "2-digit", second: "2-digit" };
  if (withDate) Object.assign(options, { year: "numeric", month: "2-digit", day: "2-digit", timeZoneName: "short" });
  return new Date(ms).toLocaleString(undefined, options);
}

function build() {
  const section = document.getElementById("trends-section");
  section.append(
    el("h2", {}, "Trends"),
    el("div", { id: "trend-gates", class: "inline" }),
    el("div", { class: "inline" },
      el("label", {}, "last ",
        el("select", { id: "trend-minutes", ariaLabel: "minutes" },
          ...[5, 15, 60, 240, 1440].map((m) => el("option", { value: m, selected: m === 5 }, m < 60 ? `${m} min` : `${m / 60} h`)))),
      el("a", { id: "trend-csv", href: "#", download: "trend.csv" }, "trend as CSV"),
      el("a", { id: "gates-csv", href: "/api/gates.csv", download: "gates.csv" }, "gate table as CSV"),
      el("span", { id: "trend-info", class: "message" })),
    el("div", { id: "trend-plot" }));
  document.getElementById("trend-minutes").addEventListener("change", refreshTrend);
}

function drawChoices() {
  const box = document.getElementById("trend-gates");
  const shown = [...box.querySelectorAll("input")].map((i) => i.dataset.key).join("|");
  const keys = trend.gates.map((g) => `${g.index}:${g.address}`).join("|");
  if (shown === keys) return;
  // At first, every gate that has a number, up to a legible few.
  if (!trend.started) {
    trend.gates.filter((g) => typeof g.value === "number").slice(0, 6).forEach((g) => trend.chosen.add(g.index));
    trend.started = trend.gates.length > 0;
  }
  box.replaceChildren(...trend.gates.map((gate) => {
    const input = el("input", { type: "checkbox", checked: trend.chosen.has(gate.index), "data-key": `${gate.index}:${gate.address}`,
      "data-gate": gate.index });
    input.addEventListener("change", () => {
      if (input.checked) trend.chosen.add(gate.index); else trend.chosen.delete(gate.index);
      refreshTrend();
    });
    return el("label", { class: "trend-choice" }, input, ` ${gate.label || gate.address}`);
  }));
}

function draw(answer) {
  const plot = document.getElementById("trend-plot");
  const chart = svg("svg", { id: "trend-svg", viewBox: `0 0 ${WIDTH} ${HEIGHT}`, width: "100%", role: "img" });
  const values = answer.series.flatMap((s) => s.points.map((p) => p[1]).filter((v) => typeof v === "number"));
  let low = values.length ? Math.min(...values) : 0, high = values.length ? Math.max(...values) : 1;
  if (low === high) { low -= 1; high += 1; }
  const pad = (high - low) * 0.05;
  low -= pad; high += pad;
  const x = (ms) => LEFT + ((ms - answer.from_ms) / (answer.now_ms - answer.from_ms)) * (WIDTH - LEFT - RIGHT);
  const y = (v) => TOP + (1 - (v - low) / (high - low)) * (HEIGHT - TOP - BOTTOM);
  chart.append(svg("rect", { x: LEFT, y: TOP, width: WIDTH - LEFT - RIGHT, height: HEIGHT - TOP - BOTTOM, class: "trend-area" }));
  for (const v of [low + pad, (low + high) / 2, high - pad]) {
    chart.append(svg("line", { x1: LEFT, x2: WIDTH - RIGHT, y1: y(v), y2: y(v), class: "trend-grid" }));
    chart.append(svg("text", { x: LEFT - 4, y: y(v) + 4, "text-anchor": "end", class: "trend-label" }, Number(v.toPrecision(6))));
  }
  chart.append(svg("text", { x: LEFT, y: HEIGHT - 8, class: "trend-label" }, localTime(answer.from_ms, true)));
  chart.append(svg("text", { x: WIDTH - RIGHT, y: HEIGHT - 8, "text-anchor": "end", class: "trend-label" }, localTime(answer.now_ms, true)));
  const legend = el("div", { class: "trend-legend" });
  answer.series.forEach((series, n) => {
    const color = COLORS[n % COLORS.length];
    // A step line: each value holds until the next sample, the last one until the gate's last read.
    const end = series.last_seen_ms ?? answer.now_ms;
    let d = "";
    series.points.forEach(([ms, value], i) => {
      const next = i + 1 < series.points.length ? series.points[i + 1][0] : end;
      if (value === null) {
        chart.append(svg("rect", { x: x(ms), y: HEIGHT - BOTTOM - 4 - 5 * n, width: Math.max(x(next) - x(ms), 1), height: 4,
          class: "trend-bad", "data-gate": series.gate }));
        return;
      }
      d += `M${x(ms).toFixed(1)},${y(value).toFixed(1)}H${x(next).toFixed(1)}`;
      const following = i + 1 < series.points.length ? series.points[i + 1][1] : null;
      if (following !== null && i + 1 < series.points.length) d += `V${y(following).toFixed(1)}`;
    });
    chart.append(svg("path", { d, stroke: color, class: "trend-line", "data-gate": series.gate, "data-points": series.points.length }));
    legend.append(el("span", { class: "trend-key", "data-gate": series.gate },
      el("b", { class: "trend-swatch" }, "\u25a0"), ` ${series.label || series.address} (${series.points.length} samples)`));
    legend.lastChild.firstChild.style.color = color;
  });
  plot.replaceChildren(chart, legend);
  document.getElementById("trend-info").textContent =
    `kept: ${Math.round(answer.window_ms / 3600000 * 10) / 10} h a gate, only changes stored`;
}

async function refreshTrend() {
  const minutes = document.getElementById("trend-minutes").value;
  const chosen = [...trend.chosen].sort((a, b) => a - b).join(",");
  const link = document.getElementById("trend-csv");
  link.href = chosen ? `/api/history.csv?gates=${chosen}&minutes=${minutes}` : "#";
  if (!chosen) {
    document.getElementById("trend-plot").replaceChildren(el("p", { class: "note" }, "Choose gates to trend."));
    return;
  }
  try {
    draw(await api(`/api/history?gates=${chosen}&minutes=${minutes}`));
  } catch (error) {
    document.getElementById("trend-info").textContent = error.message;
  }
}

async function refresh() {
  try {
    const answer = await api("/api/gates");
    trend.gates = answer.gates.filter((g) => g.type !== "string");
    for (const index of [...trend.chosen]) if (!trend.gates.some((g) => g.index === index)) trend.chosen.delete(index);
    drawChoices();
    await refreshTrend();
  } catch (error) {
    document.getElementById("trend-info").textContent = error.message;
  }
}

build();
refresh();
setInterval(refresh, 2000);
