// A console with a token, as a browser meets it: the page asked unadmitted is the login form; a
// wrong token is said so on the form; the right one leads to the live console; the logout ends
// the session and leads back to the form. Throughout, the token is in no address the browser
// asks for or shows, and no request carries a Referer.
import assert from "node:assert/strict";
import { BrowserRun, startBench, TOKEN } from "./harness.mjs";

const run = new BrowserRun("login");
const bench = await startBench("login", { token: true });

try {
  const page = await run.open();
  const requests = [];
  // The headers as sent on the wire (the provisional ones name a Referer the policy then drops).
  page.on("request", (request) => requests.push(
    request.allHeaders().then((headers) => ({ url: request.url(), referer: headers.referer }),
                              () => ({ url: request.url(), referer: undefined }))));
  const urlsSeen = [];
  page.on("framenavigated", (frame) => { if (frame === page.mainFrame()) urlsSeen.push(frame.url()); });

  await run.check("the console's page asked without a session is the login form", async () => {
    const response = await page.goto(bench.url);
    assert.equal(response.status(), 401);
    await page.waitForSelector("#login #token");
    assert.equal(await page.title(), "rukhost console: log in");
    await run.screenshot("form");
  });

  await run.check("a wrong token is said so on the form", async () => {
    await page.fill("#token", "not-the-token-0123456789");
    await page.click('#login button[type="submit"]');
    await page.waitForFunction(() => document.getElementById("login-result").textContent !== "", null, { timeout: 5000 });
    assert.equal(await page.textContent("#login-result"), "wrong token");
    assert.ok(await page.isVisible("#login #token"));
  });

  await run.check("the right token leads to the live console", async () => {
    await page.fill("#token", TOKEN);
    await page.click('#login button[type="submit"]');
    await page.waitForFunction(() => document.getElementById("link-state")?.textContent === "live", null, { timeout: 10000 });
    assert.equal(page.url(), bench.url);
    assert.equal(await page.isVisible("#logout"), true);
    await page.waitForSelector('tr[data-address="01$N7:0"][data-status="current"]', { timeout: 10000 });
  });

  await run.check("the logout ends the session and leads back to the form", async () => {
    await page.click("#logout");
    await page.waitForSelector("#login #token", { timeout: 10000 });
    assert.equal(page.url(), `${bench.url}login`);
    const response = await page.goto(bench.url);
    assert.equal(response.status(), 401, "the console's page after a logout");
    const cookies = await run.context.cookies();
    assert.equal(cookies.filter((c) => c.name === "rukktx_session").length, 0, JSON.stringify(cookies));
  });

  await run.check("the token is in no address asked for or shown, and no request has a Referer", async () => {
    assert.ok(requests.length > 5, `${requests.length} requests`);
    for (const { url, referer } of await Promise.all(requests)) {
      assert.ok(!url.includes(TOKEN), url);
      assert.ok(!referer, `${url} was sent with Referer "${referer}"`);
    }
    for (const url of urlsSeen) assert.ok(!url.includes(TOKEN), url);
  });
} finally {
  await run.finish([bench]);
}
