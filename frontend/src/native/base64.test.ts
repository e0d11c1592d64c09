import { describe, expect, it } from "vitest";

import { decodeBase64 } from "./base64";

describe("decodeBase64", () => {
  it("decodes every length and byte value as Node's decoder does", () => {
    for (const size of [0, 1, 2, 3, 4, 5, 255, 256, 257, 70_000]) {
      const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 8)) & 255);
      const text = Buffer.from(bytes).toString("base64");
      expect(Buffer.from(decodeBase64(text)).equals(Buffer.from(bytes)), `size ${size}`).toBe(true);
    }
  });

  it("refuses text that is not padded standard Base64", () => {
    for (const bad of ["A", "AB=", "ABC", "AB-_", "AB\u00e9=", "A===", "=AAA", "AA=A", "AB C"]) {
      expect(() => decodeBase64(bad), bad).toThrow(TypeError);
    }
  });
});
