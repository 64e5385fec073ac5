// The console page's scan list and station browse in a real browser (Debian's Chromium, headless,
// through playwright-core): a gate added, edited, moved and removed from the page, the scan
// saved as a gate file (the page's download) and loaded back from it (the page's file input) to
// the same list, a write from the scan list asked for and confirmed before it reaches the
// station, and a browse showing what a ktxsim station holds. A screenshot of each view is left.
// Run by console_browser_test.sh with a bench of its own (harness.mjs).
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { BrowserRun, startBench } from "./harness.mjs";

const run = new BrowserRun("gates");
const bench = await startBench("gates");
const { url } = bench;

async function apiGet(path) {
  const response = await fetch(`${url}${path.replace(/^\//, "")}`);
  assert.equal(response.status, 200, path);
  return response.json();
}

const scanList = async () => (await apiGet("/api/gates")).gates.map((g) => `${g.address} ${g.type} ${g.label}`);

try {
  const page = await run.open();
  const dialogs = page.dialogs;
  const row = (address) => `#gate-admin tr[data-address="${address}"]`;
  const result = () => page.textContent("#gate-admin-result");

  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("link-state").textContent === "live", null, { timeout: 10000 });
  const original = await scanList();

  await run.check("a gate added, edited, moved and removed from the page changes the scan", async () => {
    await page.fill("#add-address", "01$N7:7");
    await page.fill("#add-label", "added on the page");
    await page.click('#add-gate button[type="submit"]');
    await page.waitForSelector(row("01$N7:7"), { timeout: 10000 });

    await page.click(`${row("01$N7:7")} button[data-action="edit"]`);
    await page.fill("#gate-edit-address", "01$N7:8");
    await page.fill("#gate-edit-label", "edited on the page");
    await page.click('#gate-edit button[type="submit"]');
    await page.waitForSelector(row("01$N7:8"), { timeout: 10000 });
    assert.ok((await scanList()).includes("01$N7:8 word edited on the page"));
    assert.equal(await page.isVisible("#gate-edit"), false, "the edit form closes once saved");

    await page.click(`${row("01$N7:8")} button[data-action="up"]`);
    await page.waitForFunction((address) => {
      const rows = [...document.querySelectorAll("#gate-admin tbody tr")];
      return rows.length > 1 && rows[rows.length - 2].dataset.address === address;
    }, "01$N7:8", { timeout: 10000 });

    await page.click(`${row("01$N7:1")} button[data-action="remove"]`);
    await page.waitForSelector(row("01$N7:1"), { state: "detached", timeout: 10000 });
    assert.ok(dialogs.some((d) => d === "confirm: Remove 01$N7:1 from the scan?"), dialogs.join("; "));
    assert.ok(!(await scanList()).some((line) => line.startsWith("01$N7:1 ")));
  });

  await run.check("a write from the scan list is confirmed and reaches the station", async () => {
    page.promptAnswer = "777";
    await page.click(`${row("01$N7:8")} button[data-action="write"]`);
    await page.waitForFunction(() => document.getElementById("gate-admin-result").textContent.startsWith("wrote"), null,
      { timeout: 10000 });
    assert.ok(dialogs.some((d) => d.startsWith("confirm: Write 777 to 01$N7:8 in the PLC?")), dialogs.join("; "));
    const read = await apiGet(`/api/read?address=${encodeURIComponent("01$N7:8")}`);
    assert.equal(read.value, 777);
  });
  await run.screenshot("scan-list", page.locator("#gate-admin-section"));

  await run.check("the scan saved as a gate file loads back to the same list", async () => {
    const before = await scanList();
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#gate-save")]);
    const saved = await readFile(await download.path(), "utf8");
    assert.match(saved, /^01\$N7:8 word edited on the page$/m);
    // Replace the scan with another list, then load the saved file back through the page.
    const other = await fetch(`${url}api/gates/load`, {
      method: "POST", headers: { "Content-Type": "application/json", "X-Rukktx-Request": "1" },
      body: JSON.stringify({ text: "02$N7:1 word stand-in\n" }) });
    assert.equal(other.status, 200);
    await page.waitForSelector(row("02$N7:1"), { timeout: 10000 });
    await page.selectOption("#gate-file-mode", "replace");
    await page.setInputFiles("#gate-file", { name: "gates.txt", mimeType: "text/plain", buffer: Buffer.from(saved) });
    await page.waitForSelector(row("01$N7:8"), { timeout: 10000 });
    assert.deepEqual(await scanList(), before);
    assert.match(await result(), /^loaded gates.txt/);
    assert.notDeepEqual(before, original, "the list was changed from the page");
  });

  await run.check("a station browse shows what a ktxsim station holds", async () => {
    await page.fill("#browse-node", "02");
    await page.fill("#browse-last", "4");
    await page.click('#browse-form button[type="submit"]');
    await page.waitForSelector('#browse-summary[data-state="done"]', { timeout: 30000 });
    const files = await page.$$eval("#browse-files tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent).join(" ")));
    assert.deepEqual(files, ["B3 B 2 probe", "T4 T 2 probe"]);
    assert.match(await page.textContent("#browse-summary"), /node 02: SLC500, SLC500 commands/);
  });
  await run.screenshot("station-browse", page.locator("#browse-section"));
} finally {
  await run.finish([bench]);
}
