// The page's rule for what it may show as current (host/web/quality.js), case by case, in Node
// without a browser: the module touches no page. Each case is a gate as the API gives it, whether
// the console is current (stream live, card open), and what the page must draw.
import assert from "node:assert/strict";
import { consoleCurrent, gateView, stationState } from "../../host/console/web/quality.js";

const received = Date.parse("2026-12-19T10:00:10.000Z");
const cases = [
  { what: "a good read is current", current: true,
    gate: { quality: "good", value: 46, age_ms: 100 },
    view: { status: "current", quality: "good", value: "46", lastGood: null } },
  { what: "a stale value is kept, marked stale", current: true,
    gate: { quality: "stale", value: 46, age_ms: 4000 },
    view: { status: "stale", quality: "stale", value: "46", lastGood: null } },
  { what: "a stale flag beside good quality is stale too", current: true,
    gate: { quality: "good", stale: true, value: 46 },
    view: { status: "stale", quality: "stale", value: "46", lastGood: null } },
  { what: "a bad read with the API's last good value shows no number, the last good beside",
    current: true,
    gate: { quality: "bad", value: null, last_good: { value: 45, time: "2026-12-19T09:59:00.000Z" } },
    view: { status: "bad", quality: "bad", value: "—", lastGood: { value: 45, time: "2026-12-19T09:59:00.000Z" } } },
  { what: "a bad read that kept its value shows it only as the last good, timed by its age",
    current: true, gate: { quality: "bad", value: 46, age_ms: 2000 },
    view: { status: "bad", quality: "bad", value: "—", lastGood: { value: 46, time: new Date(received - 2000) } } },
  { what: "a bad read never good has nothing beside it", current: true,
    gate: { quality: "bad", value: null, age_ms: null },
    view: { status: "bad", quality: "bad", value: "—", lastGood: null } },
  { what: "while the console is not current even a good value is unknown, the last seen beside",
    current: false, gate: { quality: "good", value: 46, age_ms: 100, time: "2026-12-19T10:00:09.900Z" },
    view: { status: "unknown", quality: "unknown", value: "—", lastGood: { value: 46, time: "2026-12-19T10:00:09.900Z" } } },
  { what: "a failed read while the console is not current keeps its last good beside the unknown",
    current: false, gate: { quality: "bad", value: null, last_good: { value: 45, time: "2026-12-19T09:59:00.000Z" } },
    view: { status: "unknown", quality: "unknown", value: "—", lastGood: { value: 45, time: "2026-12-19T09:59:00.000Z" } } },
  { what: "an array of words is written out", current: true,
    gate: { quality: "good", value: [1, 2, 3] },
    view: { status: "current", quality: "good", value: "1 2 3", lastGood: null } },
];

let failures = 0;
for (const c of cases) {
  try {
    assert.deepEqual(gateView(c.gate, c.current, received), c.view);
    console.log(`ok: ${c.what}`);
  } catch (error) {
    failures += 1;
    console.log(`FAILED: ${c.what}: ${error.message}`);
  }
}

const consoleCases = [
  ["live", { state: "open" }, true], ["live", { state: "closed" }, false], ["live", { state: "reopening" }, false],
  ["lost", { state: "open" }, false], ["connecting", null, false],
];
for (const [link, card, expected] of consoleCases) {
  const got = consoleCurrent(link, card);
  if (got !== expected) { failures += 1; console.log(`FAILED: link ${link}, card ${JSON.stringify(card)}: ${got}`); }
}
if (stationState({ state: "ok" }, false) !== "unknown" || stationState({ state: "demoted" }, true) !== "demoted") {
  failures += 1;
  console.log("FAILED: a station is unknown exactly while the console is not current");
}
if (failures > 0) process.exit(1);
console.log("all display rules hold");
