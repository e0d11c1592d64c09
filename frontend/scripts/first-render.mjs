// First render of the home screen (signed in), from the main module's start, in headless
// Chromium over the production build served on loopback; the root frame's first render in the
// same runs is the baseline (the home screen's lazy module and the stores' reads come on top).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

const RUNS = 7;
const dist = new URL("../dist/", import.meta.url).pathname;
const executable = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!executable) {
  console.log("first-render timing skipped: chromium is not installed");
  process.exit(0);
}

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};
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

// A page bridge of the host's shape: a signed-in account, a running service, a silent provider.
const fakeHost = () => {
  const account = {
    username: "ada",
    id: "t",
    device_name: "desk",
    bearer_token: "tok",
    account_created_at: 1,
    account_expires_at: 1900000000,
    ips: { allocated: 1, available: 4 },
    is_active: true,
  };
  const wireguard = {
    id: "ip",
    ipv4_address: "10.0.0.2",
    ipv4_netmask: 32,
    ipv6_address: "fd00::2",
    ipv6_netmask: 128,
    endpoint_port: 51820,
    dns: ["10.0.0.1"],
    keys: { public_key: "p", private_key: "k" },
  };
  const answers = {
    get_account_secret: account,
    get_wireguard_secret: wireguard,
    ping_service: null,
    get_initial_state: { kill_switch: false, auto_restart: false },
    "plugin:event|listen": 1,
  };
  window.__QUOLM__ = {
    platform: "linux",
    invoke: (cmd) =>
      cmd === "plugin:http|fetch"
        ? new Promise(() => {})
        : cmd in answers
          ? Promise.resolve(answers[cmd])
          : Promise.reject(`Command ${cmd} not found`),
    listen: async () => async () => undefined,
    emit: async () => undefined,
  };
};

const home = [];
const root = [];
let browser;
try {
  browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 340, height: 620 } });
    const page = await context.newPage();
    await page.addInitScript(fakeHost);
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName("quolm:home-render").length > 0);
    const t = await page.evaluate(() => ({
      load: performance.getEntriesByName("quolm:module-load")[0].startTime,
      root: performance.getEntriesByName("quolm:first-render")[0].startTime,
      home: performance.getEntriesByName("quolm:home-render")[0].startTime,
    }));
    home.push(t.home - t.load);
    root.push(t.root - t.load);
    await context.close();
  }
} catch (e) {
  // A benchmark that cannot run says so; it does not judge the build.
  console.log(`first-render timing failed: ${e instanceof Error ? e.message.split("\n")[0] : e}`);
} finally {
  await browser?.close();
  server.close();
}
if (home.length < RUNS) process.exit(0);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const h = median(home);
const r = median(root);
console.log(
  `first render: home screen ${h.toFixed(1)} ms from module load; root frame ${r.toFixed(1)} ms ` +
    `(baseline); ratio ${(h / Math.max(r, 0.1)).toFixed(2)}x (median of ${RUNS}, headless Chromium)`,
);
