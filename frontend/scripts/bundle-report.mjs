// Sizes of the production build: the JS the document loads at start (raw and gzip), and the rest.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;
const html = readFileSync(join(dist, "index.html"), "utf8");
const initial = new Set();
for (const m of html.matchAll(/<script[^>]*\bsrc="\/([^"]+\.js)"/g)) initial.add(m[1]);
for (const m of html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="\/([^"]+\.js)"/g)) initial.add(m[1]);

const files = readdirSync(join(dist, "assets")).map((f) => `assets/${f}`);
const size = (f) => {
  const bytes = readFileSync(join(dist, f));
  return { raw: statSync(join(dist, f)).size, gzip: gzipSync(bytes, { level: 9 }).length };
};
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

let initRaw = 0,
  initGzip = 0,
  lazyRaw = 0,
  lazyGzip = 0;
const rows = [];
for (const f of files.filter((f) => f.endsWith(".js") || f.endsWith(".css")).sort()) {
  const s = size(f);
  const kind = initial.has(f) ? "initial" : f.endsWith(".css") ? "style" : "lazy";
  if (kind === "initial") {
    initRaw += s.raw;
    initGzip += s.gzip;
  }
  if (kind === "lazy") {
    lazyRaw += s.raw;
    lazyGzip += s.gzip;
  }
  rows.push(`  ${kind.padEnd(8)} ${f.padEnd(44)} ${kb(s.raw).padStart(11)} ${kb(s.gzip).padStart(11)} gzip`);
}
console.log("bundle size (production build):");
console.log(rows.join("\n"));
// The initial JS before the screens of this interface landed, for comparison.
const BEFORE_SCREENS_GZIP = 126 * 1024;
console.log(
  `bundle: initial JS ${kb(initGzip)} gzip against ${kb(BEFORE_SCREENS_GZIP)} before the screens (${(initGzip / BEFORE_SCREENS_GZIP).toFixed(2)}x)`,
);
console.log(
  `bundle: initial JS ${kb(initRaw)} raw, ${kb(initGzip)} gzip (${initGzip} bytes); lazy JS ${kb(lazyRaw)} raw, ${kb(lazyGzip)} gzip`,
);
