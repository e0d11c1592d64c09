/**
 * Standard, padded Base64 (the form in which the native bridge answers bytes) decoded in one
 * pass into a Uint8Array of its final size: no intermediate binary string.
 */
const INVALID = 256;

// Sextet of each character code below 256; INVALID for the others.
const SEXTETS = (() => {
  const table = new Uint16Array(256).fill(INVALID);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

function sextetAt(text: string, at: number): number {
  const code = text.charCodeAt(at);
  return code < 256 ? (SEXTETS[code] as number) : INVALID;
}

export function decodeBase64(text: string): Uint8Array {
  if (text.length % 4 !== 0) throw new TypeError("Base64 text length is not a multiple of 4");
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const out = new Uint8Array((text.length / 4) * 3 - padding);
  const whole = padding > 0 ? text.length - 4 : text.length;
  const table = SEXTETS;
  // Any character outside the alphabet sets bit 8 (or a higher one) in `bad`; checked once at
  // the end, so the loop stays branch-free.
  let bad = 0;
  let o = 0;
  for (let i = 0; i < whole; i += 4) {
    const a = text.charCodeAt(i);
    const b = text.charCodeAt(i + 1);
    const c = text.charCodeAt(i + 2);
    const d = text.charCodeAt(i + 3);
    const sa = table[a & 255] as number;
    const sb = table[b & 255] as number;
    const sc = table[c & 255] as number;
    const sd = table[d & 255] as number;
    bad |= sa | sb | sc | sd | ((a | b | c | d) & ~255);
    const n = (sa << 18) | (sb << 12) | (sc << 6) | sd;
    out[o++] = n >> 16;
    out[o++] = n >> 8;
    out[o++] = n;
  }
  if (padding > 0) {
    const sa = sextetAt(text, whole);
    const sb = sextetAt(text, whole + 1);
    const sc = padding === 1 ? sextetAt(text, whole + 2) : 0;
    bad |= sa | sb | sc;
    const n = (sa << 18) | (sb << 12) | (sc << 6);
    out[o++] = n >> 16;
    if (padding === 1) out[o] = n >> 8;
  }
  if (bad & ~63) throw new TypeError("invalid Base64 text");
  return out;
}
