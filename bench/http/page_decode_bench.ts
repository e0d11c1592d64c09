// The page's side of a 1 MiB body: the bridge's answer text (a JSON string of Base64) parsed and
// decoded into bytes, with the interface's decoder, against the previous atob-and-copy path and
// Node's own Base64 decoder in the same run. Run from the repository root:
//   frontend/node_modules/.bin/vite-node bench/http/page_decode_bench.ts
import { decodeBase64 } from "../../frontend/src/native/base64";

const size = 1024 * 1024;
const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31 + (i >> 9)) & 255);
const answer = JSON.stringify(Buffer.from(bytes).toString("base64"));

function viaAtob(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function msPerBody(decode: (text: string) => Uint8Array): number {
  const rounds = 30;
  for (let i = 0; i < 5; i++) decode(JSON.parse(answer) as string);  // warm up
  const start = process.hrtime.bigint();
  let checksum = 0;
  for (let i = 0; i < rounds; i++) checksum += decode(JSON.parse(answer) as string)[size - 1] as number;
  const ms = Number(process.hrtime.bigint() - start) / 1e6 / rounds;
  if (checksum !== rounds * (bytes[size - 1] as number)) throw new Error("decoded bytes differ");
  return ms;
}

const ours = msPerBody(decodeBase64);
const before = msPerBody(viaAtob);
const node = msPerBody((text) => Buffer.from(text, "base64"));
console.log(`1 MiB body, parse + decode: interface ${ours.toFixed(2)} ms, atob path ${before.toFixed(2)} ms, ` +
  `Node Buffer ${node.toFixed(2)} ms; ratio vs atob ${(ours / before).toFixed(2)}, vs Node ${(ours / node).toFixed(2)}`);
