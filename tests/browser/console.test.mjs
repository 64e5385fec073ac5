// The console page in a real browser (Debian's Chromium, headless, through playwright-core):
// it loads and goes live, a live counter changes on screen, a cell written from the data-file
// grid and a bit toggled there reach the station (read back through the API by this test's own
// client), and the demoted station is shown as such. A screenshot is left as an artifact.
// usage: node console.test.mjs CONSOLE-URL SCREENSHOT-PATH
import { chromium } from "playwright-core";
import assert from "node:assert/strict";

const [url, screenshot] = process.argv.slice(2);
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
let failures = 0;

async function check(what, body) {
  try {
    await body();
    console.log(`ok: ${what}`);
  } catch (error) {
    failures += 1;
    console.log(`FAILED: ${what}: ${error.message}`);
  }
}

async function readThroughApi(address) {
  const response = await fetch(`${url}api/read?address=${encodeURIComponent(address)}`);
  const answer = await response.json();
  assert.equal(response.status, 200, JSON.stringify(answer));
  return answer.value;
}

const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox"] });
try {
  // The page forbids eval by its own policy; the test harness evaluates its waits in the page.
  const context = await browser.newContext({ viewport: { width: 1500, height: 1300 }, bypassCSP: true });
  const page = await context.newPage();
  const dialogs = [];
  page.on("dialog", async (dialog) => {
    dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    if (dialog.type() === "prompt") await dialog.accept(page.promptAnswer ?? "");
    else await dialog.accept();
  });
  page.on("pageerror", (error) => {
    failures += 1;
    console.log(`FAILED: the page threw: ${error.message}`);
  });

  await check("the page loads and its event stream goes live", async () => {
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById("link-state").textContent === "live", null, { timeout: 10000 });
    assert.equal(await page.textContent("#card-state"), "open");
  });

  await check("a live counter changes on screen", async () => {
    const cell = 'tr[data-address="01$N7:0"] td.value';
    await page.waitForSelector(cell, { timeout: 5000 });
    const first = await page.textContent(cell);
    await page.waitForFunction(
      ([selector, before]) => { const c = document.querySelector(selector); return c && c.textContent !== before && c.textContent !== ""; },
      [cell, first], { timeout: 10000 });
    assert.equal(await page.getAttribute('tr[data-address="01$N7:0"]', "data-quality"), "good");
  });

  await check("a cell written from the grid reaches the station", async () => {
    await page.fill("#grid-from", "01$N7:0");
    await page.fill("#grid-count", "20");
    await page.selectOption("#grid-format", "dec");
    await page.click('#grid-form button[type="submit"]');
    await page.waitForSelector('#grid td.cell[data-address="01$N7:12"]', { timeout: 10000 });
    page.promptAnswer = "4321";
    await page.click('#grid td.cell[data-address="01$N7:12"]');
    await page.waitForFunction(() => document.getElementById("grid-result").textContent.startsWith("read"), null, { timeout: 10000 });
    assert.ok(dialogs.some((d) => d.startsWith("confirm: Write 4321 to 01$N7:12")), dialogs.join("; "));
    assert.equal(await readThroughApi("01$N7:12"), 4321);
    // The grid shows the cell again once its read-back has come in, which may be after the API's.
    await page.waitForFunction(
      () => document.querySelector('#grid td.cell[data-address="01$N7:12"]')?.textContent === "4321",
      null, { timeout: 10000 });
  });

  await check("a bit toggled in the binary view reaches the station", async () => {
    await page.selectOption("#grid-format", "bin");
    await page.click('#grid td.cell[data-address="01$N7:13"] .bit[data-bit="3"]');
    await page.waitForFunction(() => document.getElementById("grid-result").textContent.startsWith("read"), null, { timeout: 10000 });
    assert.ok(dialogs.some((d) => d.startsWith("confirm: Set bit 01$N7:13/3 to 1")), dialogs.join("; "));
    assert.equal(await readThroughApi("01$N7:13"), 8);
  });

  await check("the demoted station is shown as such", async () => {
    await page.waitForSelector('#stations tr[data-node="03"][data-state="demoted"]', { timeout: 30000 });
    await page.waitForSelector('#gates tr[data-address="03$N7:0"][data-demoted="true"]', { timeout: 10000 });
    const reason = await page.textContent('#stations tr[data-node="03"] td.reason');
    assert.match(reason, /local STS 0x02/);
  });

  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot: ${screenshot}`);
} finally {
  await browser.close();
}
if (failures > 0) {
  console.log(`${failures} browser check(s) failed`);
  process.exit(1);
}
console.log("all browser checks passed");
