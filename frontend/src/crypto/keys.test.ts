import { describe, expect, it } from "vitest";
import { clampScalar, generateKeypair, publicKeyOf, toBase64 } from "./keys";

const hex = (s: string) => Uint8Array.from(Buffer.from(s, "hex"));
const toHex = (b: Uint8Array) => Buffer.from(b).toString("hex");

describe("X25519 key generation", () => {
  // RFC 7748, section 6.1.
  it.each([
    [
      "Alice",
      "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
      "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
    ],
    [
      "Bob",
      "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
      "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
    ],
  ])("derives the published public key of %s", (_who, priv, pub) => {
    expect(toHex(publicKeyOf(hex(priv)))).toBe(pub);
  });

  it("clamps the scalar's low three bits and top bit, and sets bit 254", () => {
    expect([...clampScalar(new Uint8Array(32).fill(0xff))].filter((_, i) => i === 0 || i === 31)).toEqual([0xf8, 0x7f]);
    const zero = clampScalar(new Uint8Array(32));
    expect([zero[0], zero[31]]).toEqual([0, 0x40]);
  });

  it("stores the clamped scalar and derives the public key from it", () => {
    const seed = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    seed[0] = seed[0]! | 7; // bits the clamp must clear
    seed[31] = seed[31]! | 0x80;
    const pair = generateKeypair((b) => b.set(seed));
    const priv = Buffer.from(pair.privateKey, "base64");
    expect(priv[0]! % 8).toBe(0);
    expect(priv[31]).toBeLessThan(128);
    expect(toHex(Uint8Array.from(Buffer.from(pair.publicKey, "base64")))).toBe(
      toHex(publicKeyOf(Uint8Array.from(priv))),
    );
    expect(pair.publicKey).toBe(
      Buffer.from(hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")).toString("base64"),
    );
  });

  it("gives 44-character keys whose private half is a clamped 32-byte scalar", () => {
    for (let i = 0; i < 50; i++) {
      const { publicKey, privateKey } = generateKeypair();
      for (const k of [publicKey, privateKey]) {
        expect(k).toMatch(/^[A-Za-z0-9+/]{43}=$/);
      }
      const priv = Buffer.from(privateKey, "base64");
      expect(priv.length).toBe(32);
      expect(priv[0]! % 8).toBe(0);
      expect(priv[31]).toBeGreaterThanOrEqual(64);
      expect(priv[31]).toBeLessThanOrEqual(127);
    }
  });

  it("draws a new key every time", () => {
    const keys = new Set(Array.from({ length: 20 }, () => generateKeypair().privateKey));
    expect(keys.size).toBe(20);
  });
});

describe("standard Base64", () => {
  it("matches Node's encoder for every length and byte value", () => {
    for (let len = 0; len <= 40; len++) {
      const bytes = new Uint8Array(len);
      for (let i = 0; i < len; i++) bytes[i] = (i * 37 + len * 101) & 0xff;
      expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(toBase64(all)).toBe(Buffer.from(all).toString("base64"));
  });
});
