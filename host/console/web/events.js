// The kept event list (GET /api/events/history): card, station, quality and alarm changes and
// every write done or refused, newest first, in local time. It outlives the page, and with
// --history the console itself.
import { api, el, text } from "/console.js";

const ROWS_KEPT = 1000;
let last = 0;

function build() {
  document.getElementById("events-section").append(
    el("h2", {}, "Events"),
    el("p", { id: "events-note", class: "note" }),
    el("table", { id: "events" },
      el("thead", {}, el("tr", {}, ...["time", "event", "gate", "station", "value", "source", "detail"].map((h) => el("th", {}, h)))),
      el("tbody")));
}

function row(event) {
  const when = new Date(event.time_ms).toLocaleString(undefined, { year: "numeric", month: "2-digit", day: "2-digit",
    hour: "2-digit", minute: "2-digit", second: "2-digit", timeZoneName: "short" });
  return el("tr", { class: `event ${event.kind}`, "data-kind": event.kind, "data-sequence": event.sequence },
    el("td", { title: event.time }, when), el("td", {}, event.kind.replace(/_/g, " ")),
    el("td", {}, event.label && event.label !== event.gate ? `${text(event.label)} (${text(event.gate)})` : text(event.gate)),
    el("td", {}, text(event.station)), el("td", { class: "value" }, text(event.value)), el("td", {}, text(event.source)),
    el("td", { class: "reason" }, text(event.detail)));
}

async function refresh() {
  const note = document.getElementById("events-note");
  try {
    const answer = await api(last === 0 ? "/api/events/history?limit=500" : `/api/events/history?since=${last}`);
    const body = document.querySelector("#events tbody");
    for (const event of answer.events) body.prepend(row(event));
    while (body.children.length > ROWS_KEPT) body.lastChild.remove();
    if (answer.events.length) last = answer.events[answer.events.length - 1].sequence;
    note.textContent = answer.directory ? `kept in ${answer.directory} too (a file a day, JSON lines and CSV)`
      : "kept in memory only: start the console with --history DIR to keep them across restarts";
    if (answer.file_error) note.textContent += ` - ${answer.file_error}`;
  } catch (error) {
    note.textContent = error.message;
  }
}

build();
refresh();
setInterval(refresh, 2000);
