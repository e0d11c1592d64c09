import { encode as base64 } from "@stablelib/base64";
import { scalarMultBase } from "@stablelib/x25519";

export interface KeyPairTexts {
  publicKey: string;
  privateKey: string;
}

type RandomFill = (bytes: Uint8Array) => void;

const secureRandom: RandomFill = (bytes) => {
  globalThis.crypto.getRandomValues(bytes);
};

/** Clamps 32 random bytes into an X25519 private scalar, in place. */
export function clampScalar(bytes: Uint8Array): Uint8Array {
  bytes[0] = bytes[0]! & 248;
  bytes[31] = (bytes[31]! & 127) | 64;
  return bytes;
}

/** The X25519 public key of a (clamped) private scalar. */
export function publicKeyOf(privateKey: Uint8Array): Uint8Array {
  return scalarMultBase(privateKey);
}

/** Standard Base64 (with padding); the encoder maps each 6-bit group by arithmetic, not a table. */
export function toBase64(bytes: Uint8Array): string {
  return base64(bytes);
}

export function generateKeypair(random: RandomFill = secureRandom): KeyPairTexts {
  const priv = new Uint8Array(32);
  random(priv);
  clampScalar(priv);
  const pub = publicKeyOf(priv);
  const out = { publicKey: toBase64(pub), privateKey: toBase64(priv) };
  priv.fill(0);
  return out;
}

/** The key-pair generator the page exposes as the global `wireguard`. */
export function installKeyGenerator(): void {
  Object.defineProperty(globalThis, "wireguard", {
    value: Object.freeze({ generateKeypair: () => generateKeypair() }),
    configurable: true,
    enumerable: false,
    writable: false,
  });
}
