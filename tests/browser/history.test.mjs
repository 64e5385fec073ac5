// The console's trend, alarm and event views in a real browser (Debian's Chromium, headless,
// through playwright-core): the live counter's trend is drawn as an SVG line that grows as the
// counter moves, the CSV links name the chosen gates, an alarm set from the page's form is raised
// and then cleared by a write, and the kept event list shows both with the write. Screenshots of
// the whole page and of each view are left as artifacts.
// Run by console_browser_test.sh with a bench of its own (harness.mjs), its console keeping history.
import assert from "node:assert/strict";
import { BrowserRun, startBench } from "./harness.mjs";

const run = new BrowserRun("history");
const bench = await startBench("history", { serveArgs: ["--history", "history"] });
const { url } = bench;

try {
  const page = await run.open();
  await page.goto(url);

  await run.check("the counter's trend is a line that grows as the counter moves", async () => {
    const line = '#trend-svg path.trend-line[data-gate="0"]';
    await page.waitForSelector(line, { timeout: 10000 });
    const before = Number(await page.getAttribute(line, "data-points"));
    await page.waitForFunction(([selector, count]) => Number(document.querySelector(selector)?.dataset.points) > count + 2,
      [line, before], { timeout: 15000 });
    const d = await page.getAttribute(line, "d");
    assert.match(d, /^M[0-9.]+,[0-9.]+H/);
    // The steady gate is chosen too and drawn flat: a single sample.
    assert.equal(await page.getAttribute('#trend-svg path.trend-line[data-gate="1"]', "data-points"), "1");
    assert.match(await page.getAttribute("#trend-csv", "href"), /^\/api\/history\.csv\?gates=0,1(,\d+)*&minutes=5$/);
  });

  await run.check("choosing gates redraws the trend with only those", async () => {
    await page.uncheck('#trend-gates input[data-gate="1"]');
    await page.waitForFunction(() => !document.querySelector('#trend-svg path.trend-line[data-gate="1"]'), null, { timeout: 10000 });
    assert.ok(await page.$('#trend-svg path.trend-line[data-gate="0"]'));
    await run.screenshot("trend", page.locator("#trends-section"));
    await page.check('#trend-gates input[data-gate="1"]');
  });

  await run.check("an alarm set from the page is raised, then cleared by a write, and both are kept events", async () => {
    await page.waitForSelector('#alarm-gate option[value="1"]', { state: "attached", timeout: 10000 });
    await page.selectOption("#alarm-gate", "1");
    await page.fill("#alarm-high", "5");
    await page.fill("#alarm-deadband", "1");
    await page.click('#alarm-form button[type="submit"]');
    await page.waitForSelector('#alarms tr.raised[data-address="01$N7:1"][data-raised="high"]', { timeout: 10000 });
    await page.waitForSelector('#events tr[data-kind="alarm_raised"]', { timeout: 10000 });
    await run.screenshot("alarms", page.locator("#alarms-section"));
    const response = await fetch(`${url}api/write`, { method: "POST", body: JSON.stringify({ address: "01$N7:1", value: 3 }),
      headers: { "Content-Type": "application/json", "X-Rukktx-Request": "1" } });
    assert.equal(response.status, 200, await response.text());
    await page.waitForSelector('#alarms tr[data-address="01$N7:1"][data-raised=""]', { timeout: 10000 });
    await page.waitForSelector('#events tr[data-kind="alarm_cleared"]', { timeout: 10000 });
    const write = await page.textContent('#events tr[data-kind="write_done"]');
    assert.match(write, /01\$N7:1/);
    assert.match(write, /127\.0\.0\.1/);
    assert.match(await page.textContent("#events-note"), /kept in history too/);
    // Newest first, in local time with its zone.
    const kinds = await page.$$eval("#events tbody tr", (rows) => rows.map((r) => r.dataset.kind));
    assert.ok(kinds.indexOf("alarm_cleared") < kinds.indexOf("alarm_raised"), kinds.join(" "));
    assert.match(await page.textContent("#events tbody tr td"), /\d{2}:\d{2}:\d{2}/);
    await run.screenshot("events", page.locator("#events-section"));
  });

  await run.screenshot("page");
} finally {
  await run.finish([bench]);
}
