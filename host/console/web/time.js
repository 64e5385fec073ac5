// Times as the person at the screen reads them: the API speaks UTC (ISO 8601, "Z"); the page
// shows the browser's own local date, time and zone, so that a time on the page can be set
// beside a clock on the wall or an entry in the plant's log book without arithmetic.

const two = (n) => String(n).padStart(2, "0");

// The zone's short name at that moment ("CET", "CEST", "GMT+5:30"): it changes with summer time,
// so it is asked for each time, not once.
function zoneName(date) {
  const part = new Intl.DateTimeFormat(undefined, { timeZoneName: "short" })
    .formatToParts(date).find((p) => p.type === "timeZoneName");
  return part ? part.value : "";
}

// "2026-12-19 08:23:38 CET", with ".095" when milliseconds are wanted; "" for no time at all.
export function localTime(when, { milliseconds = false } = {}) {
  if (when === null || when === undefined || when === "") return "";
  const date = when instanceof Date ? when : new Date(when);
  if (Number.isNaN(date.getTime())) return "";
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  const fraction = milliseconds ? `.${String(date.getMilliseconds()).padStart(3, "0")}` : "";
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${clock}${fraction} ${zoneName(date)}`;
}

// Uptime in days, hours and minutes ("3 d 4 h 12 m"); the larger units only once they count,
// and "< 1 m" in the first minute rather than a misleading "0 m".
export function uptime(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  const minutes = Math.floor(seconds / 60);
  if (minutes === 0) return "< 1 m";
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const parts = [];
  if (days > 0) parts.push(`${days} d`);
  if (days > 0 || hours > 0) parts.push(`${hours} h`);
  parts.push(`${minutes % 60} m`);
  return parts.join(" ");
}

// What the header says of the page's times: "times in CET (UTC+01:00)".
export function zoneLabel(date = new Date()) {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  const hours = two(Math.floor(Math.abs(offset) / 60));
  return `times in ${zoneName(date)} (UTC${sign}${hours}:${two(Math.abs(offset) % 60)})`;
}
