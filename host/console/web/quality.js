// What the page may honestly claim about a value or a station. A number on a control-room screen
// is read as "this is so now": the page shows one as current only while the console's stream is
// live, the card is open and the gate's last read was good and recent. Anything else is greyed,
// said in words, and a failed read shows no number of its own, only the last good one beside it
// with its time.

// Whether what the console last said still stands: its stream is live and the card is open.
export function consoleCurrent(link, card) {
  return link === "live" && !!card && card.state === "open";
}

export function valueText(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return JSON.stringify(value);
  if (Array.isArray(value)) return value.join(" ");
  return String(value);
}

// The last good value of a gate that is not good now: the API's own last_good when it gives
// one; otherwise the value it kept beside a failure, whose time is the age the console gave it,
// counted back from when the page received it.
function lastGoodOf(gate, receivedMs) {
  if (gate.last_good && gate.last_good.value !== undefined && gate.last_good.value !== null)
    return { value: gate.last_good.value, time: gate.last_good.time ?? null };
  if (gate.value === null || gate.value === undefined) return null;
  const time = Number.isFinite(gate.age_ms) && receivedMs ? new Date(receivedMs - gate.age_ms) : null;
  return { value: gate.value, time };
}

// How one gate is drawn: status is current, stale, bad or unknown; value is the text of the
// value cell ("—" when there is no current value); lastGood the last good value and its time
// for a value that is not current.
export function gateView(gate, current, receivedMs) {
  const stale = gate.quality === "stale" || gate.stale === true;
  if (!current) {
    // A value good when last heard of was good as of its read's time.
    const last = gate.quality === "good" || stale ? { value: gate.value, time: gate.time ?? null } : lastGoodOf(gate, receivedMs);
    return { status: "unknown", quality: "unknown", value: "—", lastGood: last && last.value !== null ? last : null };
  }
  if (gate.quality === "good" && !stale) return { status: "current", quality: "good", value: valueText(gate.value), lastGood: null };
  if (stale && gate.value !== null && gate.value !== undefined)
    return { status: "stale", quality: "stale", value: valueText(gate.value), lastGood: null };
  return { status: "bad", quality: gate.quality === "good" ? "stale" : gate.quality, value: "—",
           lastGood: lastGoodOf(gate, receivedMs) };
}

// A station's state as the page shows it: what the console said, or "unknown" while the card is
// down or the stream lost (a station cannot be heard through a closed card).
export function stationState(station, current) {
  return current ? station.state : "unknown";
}
