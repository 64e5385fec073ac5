// The console page in a real browser against the real driver and ktxsim: it loads and goes
// live, a live counter changes on screen, a cell written from the data-file grid and a bit
// toggled there reach the station (read back through the API by this test's own client), the
// binary view numbers its bits, timer, PID and string files show by sub-element name and are
// written by it, a failed grid read leaves no table, the demoted station is shown
// as such with its gate greyed and no number, times are local with their zone, and the log
// filters, folds repeats and downloads. The browser runs in a zone half an hour off UTC, so
// that a time left in UTC (or shifted by whole hours) shows.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { BrowserRun, startBench } from "./harness.mjs";

const run = new BrowserRun("console");
// Every log line (level 8 too): a failed read's retries repeat the same line three times.
const bench = await startBench("console", { level: 8 });
const { url } = bench;
const ZONE = "Asia/Kolkata"; // UTC+05:30 all year

async function readThroughApi(address) {
  const response = await fetch(`${url}api/read?address=${encodeURIComponent(address)}`);
  const answer = await response.json();
  assert.equal(response.status, 200, JSON.stringify(answer));
  return answer.value;
}

// A time the page shows ("2026-12-19 11:53:38.095 GMT+5:30"), read back as the moment it names.
const shownMoment = (shown) => Date.parse(`${shown.substring(0, 23).replace(" ", "T")}+05:30`);

try {
  const page = await run.open({ timezoneId: ZONE, locale: "en-GB" });

  await run.check("the page loads and its event stream goes live", async () => {
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById("link-state").textContent === "live", null, { timeout: 10000 });
    assert.equal(await page.textContent("#card-state"), "open");
    assert.equal(await page.isHidden("#banner"), true, "no banner while all is well");
  });

  await run.check("a live counter changes on screen", async () => {
    const cell = 'tr[data-address="01$N7:0"] td.value .shown';
    await page.waitForSelector(cell, { timeout: 5000 });
    const first = await page.textContent(cell);
    await page.waitForFunction(
      ([selector, before]) => { const c = document.querySelector(selector); return c && c.textContent !== before && c.textContent !== ""; },
      [cell, first], { timeout: 10000 });
    assert.equal(await page.getAttribute('tr[data-address="01$N7:0"]', "data-quality"), "good");
    assert.equal(await page.getAttribute('tr[data-address="01$N7:0"]', "data-status"), "current");
  });

  await run.check("times are the browser's local date, time and zone; uptime in d h m", async () => {
    const gates = (await (await fetch(`${url}api/gates`)).json()).gates;
    const gate = gates.find((g) => g.address === "02$N7:0");
    // The row is redrawn at each read: its time is one the API gave for it, in the browser's zone.
    const shown = await page.textContent('tr[data-address="02$N7:0"] td:nth-child(7)');
    assert.match(shown, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (GMT\+5:30|IST)$/, shown);
    // Within a few scans of the API's time for it: a page left in UTC would be 5 h 30 m off.
    assert.ok(Math.abs(shownMoment(shown) - Date.parse(gate.time)) < 10000, `${shown} is not ${gate.time} in ${ZONE}`);
    assert.match(await page.textContent("#local-zone"), /^times in (GMT\+5:30|IST) \(UTC\+05:30\)$/);
    assert.match(await page.textContent("#card-uptime"), /^(< 1 m|(\d+ d )?(\d+ h )?\d+ m)$/);
    const logTime = await page.textContent("#log li:first-child");
    assert.match(logTime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (GMT\+5:30|IST) \[32\] /, logTime);
  });

  await run.check("a cell written from the grid reaches the station", async () => {
    await page.fill("#grid-from", "01$N7:0");
    await page.fill("#grid-count", "20");
    await page.selectOption("#grid-format", "dec");
    await page.click('#grid-form button[type="submit"]');
    await page.waitForSelector('#grid td.cell[data-address="01$N7:12"]', { timeout: 10000 });
    page.promptAnswer = "4321";
    await page.click('#grid td.cell[data-address="01$N7:12"]');
    await page.waitForFunction(() => document.getElementById("grid-result").textContent.startsWith("read"), null, { timeout: 10000 });
    assert.ok(page.dialogs.some((d) => d.startsWith("confirm: Write 4321 to 01$N7:12")), page.dialogs.join("; "));
    assert.equal(await readThroughApi("01$N7:12"), 4321);
    // The grid shows the cell again once its read-back has come in, which may be after the API's.
    await page.waitForFunction(
      () => document.querySelector('#grid td.cell[data-address="01$N7:12"]')?.textContent === "4321",
      null, { timeout: 10000 });
  });

  await run.check("a bit toggled in the binary view reaches the station", async () => {
    await page.selectOption("#grid-format", "bin");
    await page.click('#grid td.cell[data-address="01$N7:13"] .bit[data-bit="3"]');
    await page.waitForFunction(() => document.getElementById("grid-result").textContent.startsWith("read"), null, { timeout: 10000 });
    assert.ok(page.dialogs.some((d) => d.startsWith("confirm: Set bit 01$N7:13/3 to 1")), page.dialogs.join("; "));
    assert.equal(await readThroughApi("01$N7:13"), 8);
  });

  await run.check("the binary view numbers its bits, each number over its bit", async () => {
    const numbers = await page.$eval("#grid th.bit-numbers", (th) => [...th.querySelectorAll(".bit-number")].map((s) => s.textContent));
    assert.deepEqual(numbers, Array.from({ length: 16 }, (_, i) => String(15 - i)));
    // Bit 3 of 01$N7:13 (set above) stands right under the number 3 of its column.
    const [under, over] = await page.evaluate(() => {
      const bit = document.querySelector('#grid td.cell[data-address="01$N7:13"] .bit[data-bit="3"]');
      const column = bit.closest("td").cellIndex;
      const number = [...document.querySelectorAll("#grid tr:first-child th")[column].querySelectorAll(".bit-number")]
        .find((n) => n.textContent === "3");
      const a = bit.getBoundingClientRect();
      const b = number.getBoundingClientRect();
      return [a.left + a.width / 2, b.left + b.width / 2];
    });
    assert.ok(Math.abs(under - over) < 1.5, `bit at ${under}, its number at ${over}`);
    await run.screenshot("grid-binary");
  });

  await run.check("timer, PID and string files show by sub-element name and are written by it", async () => {
    const submit = async (from, count) => {
      await page.fill("#grid-from", from);
      await page.fill("#grid-count", String(count));
      await page.click('#grid-form button[type="submit"]');
    };
    const headings = () => page.$$eval("#grid tr:first-child th", (cells) => cells.map((c) => c.textContent));
    const shown = (address) => page.textContent(`#grid td.cell[data-address="${address}"]`);
    await page.selectOption("#grid-format", "dec");
    await submit("01$T4:0", 2);
    await page.waitForSelector('#grid td.cell[data-address="01$T4:1.ACC"]', { timeout: 10000 });
    assert.deepEqual(await headings(), ["", "EN", "TT", "DN", "CTL", "PRE", "ACC"]);
    assert.equal(await shown("01$T4:0.PRE"), "600");
    assert.match(await page.textContent("#grid-result"), /^read 2 timer element\(s\) in 6 request\(s\), /);
    await run.screenshot("grid-timers");

    // A named bit toggles as the binary view's bits do, and shows in the control word read back.
    await page.click('#grid td.cell[data-address="01$T4:1.EN"]');
    await page.waitForFunction(() => document.querySelector('#grid td.cell[data-address="01$T4:1.EN"]')?.textContent === "1", null, { timeout: 10000 });
    assert.ok(page.dialogs.some((d) => d.startsWith("confirm: Set bit 01$T4:1.EN to 1")), page.dialogs.join("; "));
    assert.equal(await readThroughApi("01$T4:1.CTL"), -32768);
    // A whole word by name, in the format chosen.
    await page.selectOption("#grid-format", "hex");
    assert.equal(await shown("01$T4:1.CTL"), "8000");
    page.promptAnswer = "0258";
    await page.click('#grid td.cell[data-address="01$T4:1.PRE"]');
    await page.waitForFunction(() => document.querySelector('#grid td.cell[data-address="01$T4:1.PRE"]')?.textContent === "0258", null, { timeout: 10000 });
    assert.equal(await readThroughApi("01$T4:1.PRE"), 600);

    await submit("01$PD10:0", 1);
    await page.waitForSelector('#grid td.cell[data-address="01$PD10:0.KP"]', { timeout: 10000 });
    assert.equal(await shown("01$PD10:0.SP"), "55");
    assert.equal(await shown("01$PD10:0.KP"), "1.2");
    // Its 44 sub-elements are rows, the element a column.
    assert.deepEqual(await headings(), ["", "01$PD10:0"]);
    const names = await page.$$eval("#grid tr th:first-child", (cells) => cells.slice(1).map((c) => c.textContent));
    assert.equal(names.length, 44, names.join(" "));
    assert.ok(["EN", "CTL0", "SP", "KP", "TIE"].every((n) => names.includes(n)), names.join(" "));
    await run.screenshot("grid-pid");

    await submit("01$ST9:0", 2);
    await page.waitForSelector('#grid td.cell[data-address="01$ST9:1"]', { timeout: 10000 });
    assert.equal(await shown("01$ST9:0"), "MIXER 1");
    page.promptAnswer = "MIXING";
    await page.click('#grid td.cell[data-address="01$ST9:1"]');
    await page.waitForFunction(() => document.querySelector('#grid td.cell[data-address="01$ST9:1"]')?.textContent === "MIXING", null, { timeout: 10000 });
    assert.ok(page.dialogs.some((d) => d.startsWith('confirm: Write "MIXING" to 01$ST9:1 in the PLC?')), page.dialogs.join("; "));
    assert.equal(await readThroughApi("01$ST9:1"), "MIXING");
  });

  await run.check("a grid read that fails leaves no table under its error", async () => {
    await page.fill("#grid-from", "01$N7:35");
    await page.fill("#grid-count", "20"); // past the end of the 40-element file
    await page.click('#grid-form button[type="submit"]');
    await page.waitForFunction(() => document.getElementById("grid-result").classList.contains("error"), null, { timeout: 10000 });
    assert.equal(await page.$$eval("#grid tr", (rows) => rows.length), 0);
  });

  await run.check("the demoted station is shown as such, its gate greyed with no number", async () => {
    await page.waitForSelector('#stations tr[data-node="03"][data-state="demoted"]', { timeout: 30000 });
    await page.waitForSelector('#gates tr[data-address="03$N7:0"][data-demoted="true"]', { timeout: 10000 });
    const reason = await page.textContent('#stations tr[data-node="03"] td.reason');
    assert.match(reason, /local STS 0x02/);
    const row = '#gates tr[data-address="03$N7:0"]';
    assert.equal(await page.getAttribute(row, "data-status"), "bad");
    assert.equal(await page.textContent(`${row} td.value .shown`), "—");
    const [grey, good] = await page.evaluate(() => [
      getComputedStyle(document.querySelector('tr[data-address="03$N7:0"] td.value .shown')).color,
      getComputedStyle(document.querySelector('tr[data-address="02$N7:0"] td.value .shown')).color]);
    assert.notEqual(grey, good, "a value that is not current looks different from a current one");
    await run.screenshot("page");
  });

  await run.check("the log folds repeats with a count, and filters by level, station and gate", async () => {
    await page.waitForSelector("#log li[data-count]:not([data-count='1'])", { timeout: 10000 });
    const folded = await page.textContent("#log li[data-count]:not([data-count='1'])");
    assert.match(folded, /×\d+, last \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} /, folded);
    const texts = await page.$$eval("#log li", (items) => items.slice(-8).map((i) => i.firstChild.textContent.replace(/^\S+ \S+ \S+ /, "")));
    assert.equal(new Set(texts).size, texts.length, `a folded line is not shown twice among the last few: ${texts.join(" | ")}`);

    await page.selectOption("#log-gate", "03$N7:0");
    let shown = await page.$$eval("#log li", (items) => items.map((i) => i.textContent));
    assert.ok(shown.length > 0 && shown.every((t) => t.includes("03$N7:0")), shown.join("\n"));
    await page.selectOption("#log-gate", "");
    await page.selectOption("#log-station", "01");
    shown = await page.$$eval("#log li", (items) => items.map((i) => i.textContent));
    assert.ok(shown.length > 0 && shown.every((t) => /\b0?1\$|Address 1 is/.test(t)), shown.join("\n"));
    await page.selectOption("#log-station", "");
    await page.selectOption("#log-level", "32");
    const levels = await page.$$eval("#log li", (items) => items.map((i) => i.dataset.level));
    assert.ok(levels.length > 0 && levels.every((l) => l === "32"), levels.join(" "));
    await page.selectOption("#log-level", "0");
  });

  await run.check("the log downloads as text, every line unfolded", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#log-download")]);
    const text = readFileSync(await download.path(), "utf8");
    const lines = text.trim().split("\n");
    assert.equal(lines[0], "utc\tlocal\tlevel\ttext");
    const foldedItem = '#log li[data-count]:not([data-count="1"])';
    const shownCount = Number(await page.getAttribute(foldedItem, "data-count"));
    const foldedText = await page.$eval(foldedItem, (i) => i.firstChild.textContent.replace(/^\S+ \S+ \S+ \[\d+\] /, ""));
    const copies = lines.filter((l) => l.endsWith(`\t${foldedText}`)).length;
    assert.ok(shownCount >= 2 && copies >= shownCount, `"${foldedText}" ×${shownCount} on the page, ${copies} in the file`);
    for (const line of lines.slice(1)) assert.match(line, /^\d{4}-\d\d-\d\dT[\d:.]+Z\t\d{4}-\d\d-\d\d [\d:.]+ \S+\t(8|32)\t./, line);
  });
} finally {
  await run.finish([bench]);
}
