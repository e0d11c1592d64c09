// Node's side of the URL + scope benchmark: prints ns per request for Node's URL alone and for
// URL + URLPattern (the global one, else the polyfill from tools/url-oracle).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
let Pattern = globalThis.URLPattern;
if (Pattern === undefined) {
  const require = createRequire(join(here, "..", "..", "tools", "url-oracle", "package.json"));
  Pattern = require("urlpattern-polyfill").URLPattern;
}

const [scopeText, ...urls] = JSON.parse(process.argv[2]);
const rounds = Number(process.argv[3] ?? 20000);

function perRequest(fn) {
  for (let i = 0; i < 2000; ++i) fn(urls[i % urls.length]);  // warm up
  const start = process.hrtime.bigint();
  for (let r = 0; r < rounds; ++r) for (const u of urls) fn(u);
  return Number(process.hrtime.bigint() - start) / (rounds * urls.length);
}

let sink = 0;
const parseOnly = perRequest((u) => { sink += new URL(u).href.length; });
const parseAndScope = perRequest((u) => {
  const allow = [new Pattern(scopeText)];
  const url = new URL(u);
  if (allow.some((p) => p.test(url.href))) ++sink;
});
console.log(JSON.stringify({ parse_ns: parseOnly, parse_and_scope_ns: parseAndScope, sink }));
