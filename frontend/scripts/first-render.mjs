// Time from the main module's start to the first render, in headless Chromium, over the
// production build served on loopback. Prints the median of several cold page loads.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

const RUNS = 5;
const dist = new URL("../dist/", import.meta.url).pathname;
const executable = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!executable) {
  console.log("first-render timing skipped: chromium is not installed");
  process.exit(0);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ico": "image/x-icon" };
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
  const file = join(dist, path.startsWith("assets/") ? path : "index.html");
  try {
    const body = await readFile(file);
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;

// A page bridge that answers like a host with an empty secret store and a running service.
const fakeHost = () => {
  const answers = { ping_service: null, get_initial_state: { kill_switch: false, auto_restart: false } };
  window.__QUOLM__ = {
    platform: "linux",
    invoke: (cmd) =>
      cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject("No matching entry found in secure storage"),
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
};

const fromModule = [];
const fromNavigation = [];
let browser;
try {
  browser = await chromium.launch({ executablePath: executable, headless: true });
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(fakeHost);
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName("quolm:first-render").length > 0);
    const t = await page.evaluate(() => ({
      load: performance.getEntriesByName("quolm:module-load")[0].startTime,
      render: performance.getEntriesByName("quolm:first-render")[0].startTime,
    }));
    fromModule.push(t.render - t.load);
    fromNavigation.push(t.render);
    await context.close();
  }
} catch (e) {
  // A benchmark that cannot run says so; it does not judge the build.
  console.log(`first-render timing failed: ${e instanceof Error ? e.message.split("\n")[0] : e}`);
  process.exitCode = 0;
} finally {
  await browser?.close();
  server.close();
}
if (fromModule.length < RUNS) process.exit(0);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(
  `first render: ${median(fromModule).toFixed(1)} ms from module load, ` +
    `${median(fromNavigation).toFixed(1)} ms from navigation (median of ${RUNS}, headless Chromium)`,
);
