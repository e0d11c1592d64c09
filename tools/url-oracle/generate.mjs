// Writes the golden tables under tests/http/data/ from the reference implementations.
// Run by hand after changing an input list: `npm ci && npm run generate`.
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import urlInputs from "./url-inputs.mjs";
import patternInputs from "./pattern-inputs.mjs";
import { dataUrlInputs, mimeTypeInputs } from "./data-url-inputs.mjs";

const require = createRequire(import.meta.url);
const whatwgUrl = require("whatwg-url");
const parseDataUrl = require("data-urls");
const { MIMEType } = require("whatwg-mimetype");
const { URLPattern } = require("urlpattern-polyfill");

const outDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "http", "data");

const urlFields = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"];

function describeUrl(Ctor, input, base) {
  try {
    const url = base === null ? new Ctor(input) : new Ctor(input, base);
    const out = {};
    for (const f of urlFields) out[f] = url[f];
    return out;
  } catch {
    return { failure: true };
  }
}

// One JSON value per line keeps the committed tables reviewable.
function writeTable(name, note, rows) {
  const body = rows.map((r) => "  " + JSON.stringify(r)).join(",\n");
  writeFileSync(join(outDir, name), `{"note": ${JSON.stringify(note)},\n "cases": [\n${body}\n]}\n`);
  console.log(`${name}: ${rows.length} cases`);
}

function urlTable() {
  const rows = [];
  for (const [input, base] of urlInputs) {
    const reference = describeUrl(whatwgUrl.URL, input, base);
    const node = describeUrl(URL, input, base);
    const row = { input, base, ...reference };
    if (JSON.stringify(node) !== JSON.stringify(reference)) row.node = node;
    rows.push(row);
  }
  writeTable("url_table.json",
    "Expected values from the whatwg-url reference implementation; `node` holds Node's URL where it differs.", rows);
}

const patternComponents = ["protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];

// The scope's own defaults on top of constructor-string parsing: an absent or empty search or
// hash, and an absent, empty or "/" pathname, match anything.
function compileScopePattern(text) {
  const parsed = new URLPattern(text);
  const init = {};
  for (const c of patternComponents) init[c] = parsed[c];
  if (init.search === "") init.search = "*";
  if (init.hash === "") init.hash = "*";
  if (init.pathname === "" || init.pathname === "/") init.pathname = "*";
  return new URLPattern(init);
}

function patternTable() {
  const rows = [];
  for (const { pattern, subset, urls } of patternInputs) {
    const row = { pattern, subset };
    let compiled = null;
    try {
      compiled = compileScopePattern(pattern);
      row.components = {};
      for (const c of patternComponents) row.components[c] = compiled[c];
    } catch (e) {
      row.failure = String(e.message);
    }
    row.matches = urls.map((url) => {
      let result = null;
      if (compiled !== null) {
        try {
          result = compiled.test(url);
        } catch {
          result = null;
        }
      }
      return { url, match: result };
    });
    rows.push(row);
  }
  writeTable("url_pattern_table.json",
    "Scope patterns compiled by urlpattern-polyfill with the scope's defaults; `subset` false marks syntax the scope refuses.",
    rows);
}

function hex(bytes) {
  return Buffer.from(bytes).toString("hex");
}

function dataUrlTable() {
  const rows = [];
  for (const input of dataUrlInputs) {
    const row = { input };
    const record = whatwgUrl.parseURL(input);
    if (record === null) {
      row.failure = "url";
    } else {
      const result = parseDataUrl(input);
      if (result === null) {
        // Tell the two failures apart the way the processor's steps do: no comma fails
        // before the body is decoded.
        const serialized = whatwgUrl.serializeURL(record, true).slice("data:".length);
        row.failure = serialized.includes(",") ? "decode" : "process";
      } else {
        row.mime_type = result.mimeType.toString();
        row.body_hex = hex(result.body);
      }
    }
    rows.push(row);
  }
  writeTable("data_url_table.json", "data: URLs processed by data-urls; failures: url, process or decode.", rows);

  const mimeRows = mimeTypeInputs.map((input) => {
    const parsed = MIMEType.parse(input);
    return parsed === null ? { input, failure: true } : { input, serialized: parsed.toString() };
  });
  writeTable("mime_type_table.json", "MIME types parsed and serialized by whatwg-mimetype.", mimeRows);
}

urlTable();
patternTable();
dataUrlTable();
