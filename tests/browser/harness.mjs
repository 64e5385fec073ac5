// What every browser test file shares: a bench of its own (ktxsim with a plant, the real driver
// in rukhost serve over it, in a scratch directory removed at the end), Debian's Chromium driven
// headless by playwright-core, named checks that report and count their failures, and a
// screenshot of each view left in the artifact directory.
//
// A test file is run by console_browser_test.sh as  node FILE.test.mjs, with RUKKTX_BIN (the
// build's bin directory), RUKKTX_ARTIFACTS (where screenshots go) and CHROMIUM in its
// environment; it exits 0 when every check passed.
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync, mkdirSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const bin = process.env.RUKKTX_BIN;
const artifacts = process.env.RUKKTX_ARTIFACTS;
if (!bin || !artifacts) {
  console.log("usage: RUKKTX_BIN=DIR RUKKTX_ARTIFACTS=DIR CHROMIUM=PATH node FILE.test.mjs");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

// A live counter on station 01 with a timer, a PID and a string file for the grid, a second
// station with a bit and a timer file to browse, and a third that never answers.
export const PLANT = `network DH+
station 01 PLC-5
  file N7 40 = 5 6 7
  file F8 4 = 1.5
  file T4 2
  file ST9 2 = "MIXER 1"
  file PD10 1
  set T4:0.PRE = 600
  set PD10:0.SP = 55.0
  set PD10:0.KP = 1.2
  live counter N7:0 200
station 02 SLC-500
  file B3 2
  file T4 2
  file N7 10 = 44
station 03 PLC-5
  file N7 10
  offline
`;
export const GATES = "01$N7:0 word counter\n01$N7:1 word\n01$F8:0 float flow\n02$N7:0 word\n03$N7:0 word dead station\n";
export const TOKEN = "browser-token-7Kq2Xz9Lm4Pw";

// Whatever a test file started ends with it, however it ends.
const children = new Set();
process.on("exit", () => { for (const child of children) if (!exited(child)) child.kill("SIGKILL"); });
function started(child) {
  children.add(child);
  return child;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, condition, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not happen in ${timeoutMs} ms`);
    await sleep(50);
  }
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

async function stop(child, signal = "SIGTERM") {
  if (!child || exited(child)) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill(signal);
  await gone;
}

// ktxsim and rukhost serve, as the shell tests start them. token: the console takes a token
// file (and listens on 127.0.0.2, an address that needs one).
// level: the driver log lines the console keeps (32 operator lines, 8 every line).
export async function startBench(name, { token = false, level = 32, serveArgs = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), `rukktx-browser-${name}-`));
  const shm = `/dev/shm/ktxsim-browser-${name}-${process.pid}`;
  writeFileSync(join(dir, "rukKT01.int"), "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n");
  writeFileSync(join(dir, "plant.txt"), PLANT);
  writeFileSync(join(dir, "gates.txt"), GATES);
  execFileSync(join(bin, "ktxsim"), ["--write-firmware", "."], { cwd: dir, stdio: "ignore" });
  const bench = { dir, card: null, console: null, url: null };

  bench.startCard = async () => {
    bench.card = started(spawn(join(bin, "ktxsim"), ["--config", "rukKT01.int", "--file", shm, "plant.txt"],
                               { cwd: dir, stdio: "ignore" }));
    await waitFor("ktxsim's card file", () => existsSync(shm), 5000);
  };
  bench.stopCard = async () => { await stop(bench.card); rmSync(shm, { force: true }); };
  // The console's end as a crash, not a stop: nothing said to the page first.
  bench.killConsole = () => stop(bench.console, "SIGKILL");
  bench.consoleOutput = () => {
    const read = (file) => (existsSync(join(dir, file)) ? readFileSync(join(dir, file), "utf8") : "");
    return `${read("serve.out")}\n${read("serve.err").split("\n").slice(-30).join("\n")}`;
  };
  bench.close = async () => {
    await stop(bench.console);
    await bench.stopCard();
    rmSync(dir, { recursive: true, force: true });
  };

  await bench.startCard();
  const args = ["--level", String(level), "serve", "--gates", "gates.txt", "--interval", "500", "--demote-after", "1",
                "--demotion-period", "30", ...serveArgs];
  if (token) {
    writeFileSync(join(dir, "token"), `${TOKEN}\n`);
    chmodSync(join(dir, "token"), 0o600);
    args.push("--listen", "127.0.0.2:0", "--token-file", "token");
  } else {
    args.push("--listen", "127.0.0.1:0");
  }
  const out = `${dir}/serve.out`;
  const err = `${dir}/serve.err`;
  bench.console = started(spawn("/bin/sh", ["-c", `exec "$0" "$@" >"${out}" 2>"${err}"`, join(bin, "rukhost"), ...args],
                                { cwd: dir, stdio: "ignore", env: { ...process.env, RUKKTX_DEVICE: shm, RUKKTX_WINDIR: "" } }));
  try {
    const address = await waitFor("rukhost serve's address", () => {
      if (exited(bench.console)) throw new Error(`rukhost serve ended: ${bench.consoleOutput()}`);
      const found = existsSync(out) && /http:\/\/127\.0\.0\.[12]:\d+/.exec(readFileSync(out, "utf8"));
      return found && found[0];
    }, 15000);
    bench.url = `${address}/`;
  } catch (error) {
    await bench.close();
    throw error;
  }
  return bench;
}

// The run of one test file: its checks, each reported by name; the page's own errors count as
// failures too.
export class BrowserRun {
  constructor(name) {
    this.name = name;
    this.failures = 0;
  }

  async open(contextOptions = {}) {
    this.browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
                                           headless: true, args: ["--no-sandbox"] });
    // The page forbids eval by its own policy; the harness evaluates its waits in the page.
    this.context = await this.browser.newContext({ viewport: { width: 1500, height: 1300 }, bypassCSP: true,
                                                    acceptDownloads: true, ...contextOptions });
    this.page = await this.newPage();
    return this.page;
  }

  async newPage() {
    const page = await this.context.newPage();
    page.dialogs = [];
    page.on("dialog", async (dialog) => {
      page.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
      if (dialog.type() === "prompt") await dialog.accept(page.promptAnswer ?? "");
      else await dialog.accept();
    });
    page.on("pageerror", (error) => {
      this.failures += 1;
      console.log(`FAILED: the page threw: ${error.message}`);
    });
    return page;
  }

  async check(what, body) {
    try {
      await body();
      console.log(`ok: ${what}`);
    } catch (error) {
      this.failures += 1;
      console.log(`FAILED: ${what}: ${error.message}`);
    }
  }

  // The whole page as it is now, or one part of it (a locator), kept as <test file>-<view>.png.
  async screenshot(view, target = this.page) {
    const path = join(artifacts, `${this.name}-${view}.png`);
    const wholePage = typeof target.goto === "function";
    await target.screenshot(wholePage ? { path, fullPage: true } : { path });
    console.log(`screenshot: ${path}`);
  }

  async finish(benches = []) {
    if (this.failures > 0) for (const bench of benches) console.log(`--- rukhost serve\n${bench.consoleOutput()}`);
    if (this.browser) await this.browser.close();
    for (const bench of benches) await bench.close();
    if (this.failures > 0) {
      console.log(`${this.failures} browser check(s) failed in ${this.name}`);
      process.exit(1);
    }
    console.log(`all browser checks passed in ${this.name}`);
  }
}
