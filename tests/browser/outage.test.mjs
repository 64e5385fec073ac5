// What the page claims when it cannot know: with the card closed (ktxsim stopped under the
// console) a banner names it, every value (the gate table's and the scan list's) is marked
// unknown and greyed, stations "unknown";
// with the card back, all is current again; with the console process killed, a banner says the
// live updates are lost and every value, the card and the stations are unknown.
import assert from "node:assert/strict";
import { BrowserRun, startBench } from "./harness.mjs";

const run = new BrowserRun("outage");
const bench = await startBench("outage");

const statuses = (page) => page.$$eval("#gates tbody tr", (rows) => rows.map((r) => r.dataset.status));
// The scan list shows the same values: they must say no more than the gate table does.
const scanListStatuses = (page) => page.$$eval("#gate-admin tbody tr", (rows) => rows.map((r) => r.dataset.status));
const stationStates = (page) => page.$$eval("#stations tbody tr", (rows) => rows.map((r) => r.dataset.state));

try {
  const page = await run.open();
  await page.goto(bench.url);
  await page.waitForSelector('tr[data-address="01$N7:0"][data-status="current"]', { timeout: 10000 });

  await run.check("with the card closed: a banner, every value unknown, stations unknown", async () => {
    await bench.stopCard();
    await page.waitForSelector('#banner[data-kind="card"]:not([hidden])', { timeout: 15000 });
    assert.match(await page.textContent("#banner"), /^The card is (closed|reopening)\b.*not current/);
    assert.deepEqual([...new Set(await statuses(page))], ["unknown"]);
    assert.deepEqual([...new Set(await scanListStatuses(page))], ["unknown"]);
    assert.deepEqual([...new Set(await stationStates(page))], ["unknown"]);
    assert.equal(await page.textContent('tr[data-address="01$N7:0"] td.value .shown'), "—");
    assert.equal(await page.textContent('tr[data-address="01$N7:0"] .quality'), "unknown");
    await run.screenshot("card-closed");
  });

  await run.check("with the card back: no banner, values current, stations known", async () => {
    await bench.startCard();
    await page.waitForSelector("#banner[hidden]", { state: "attached", timeout: 20000 });
    await page.waitForSelector('tr[data-address="01$N7:0"][data-status="current"]', { timeout: 10000 });
    await page.waitForSelector('#gate-admin tr[data-address="01$N7:0"][data-status="current"]', { timeout: 10000 });
    assert.equal(await page.getAttribute('#stations tr[data-node="01"]', "data-state"), "ok");
  });

  await run.check("with the console killed: a banner, the card, every value and station unknown", async () => {
    await bench.killConsole();
    await page.waitForSelector('#banner[data-kind="link"]:not([hidden])', { timeout: 10000 });
    assert.match(await page.textContent("#banner"), /^Live updates lost: the console at 127\.0\.0\.1:\d+ does not answer/);
    assert.equal(await page.textContent("#card-state"), "unknown");
    assert.deepEqual([...new Set(await statuses(page))], ["unknown"]);
    assert.deepEqual([...new Set(await scanListStatuses(page))], ["unknown"]);
    assert.equal(await page.textContent('#gate-admin tr[data-address="02$N7:0"] td.value .shown'), "—");
    assert.deepEqual([...new Set(await stationStates(page))], ["unknown"]);
    // What was last seen stays readable beside the "—", greyed, as no more than that.
    assert.match(await page.textContent('tr[data-address="02$N7:0"] td.value'), /^—last good 44 at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d /);
    const [unknown, header] = await page.evaluate(() => [
      getComputedStyle(document.querySelector('tr[data-address="02$N7:0"] td.value .shown')).color,
      getComputedStyle(document.querySelector("#gates th")).color]);
    assert.notEqual(unknown, header, "an unknown value is greyed");
    await run.screenshot("console-lost");
  });
} finally {
  await run.finish([bench]);
}
