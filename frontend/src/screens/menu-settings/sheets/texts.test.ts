import { describe, expect, it } from "vitest";
import type { TunnelStats } from "../../../native/types";
import { AMBER, GREEN, RED, handshakeAgeText, logSubtitle, sizeText, statusCard } from "./texts";

const hs = (age: number, has = true) => ({ has_handshake: has, last_handshake_age_seconds: age });

describe("connection figures", () => {
  it.each([
    [hs(0, false), "No handshake yet"],
    [hs(0), "0 seconds ago"],
    [hs(1), "1 second ago"],
    [hs(59), "59 seconds ago"],
    [hs(60), "1 min 0s ago"],
    [hs(61), "1 min 1s ago"],
    [hs(3599), "59 min 59s ago"],
    [hs(3600), "1h 0m ago"],
    [hs(3725), "1h 2m ago"],
  ])("handshake %j reads %s", (s, want) => {
    expect(handshakeAgeText(s)).toBe(want);
  });

  it.each([
    [undefined, "0 B"],
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1_073_741_824, "1.00 GB"],
    [1024 ** 5, "1024.00 TB"],
  ])("%s bytes read %s", (n, want) => {
    expect(sizeText(n)).toBe(want);
  });

  const stats = (over: Partial<TunnelStats>): TunnelStats => ({
    connected: true,
    last_handshake_age_seconds: 5,
    has_handshake: true,
    rx_bytes: 0,
    tx_bytes: 0,
    endpoint: null,
    peer_public_key: null,
    ...over,
  });
  it.each<[string, boolean, TunnelStats | undefined, string, string]>([
    [
      "stale after 181 s",
      true,
      stats({ last_handshake_age_seconds: 181 }),
      AMBER,
      "Tunnel up, but the last handshake is stale.",
    ],
    ["not stale at 180 s", true, stats({ last_handshake_age_seconds: 180 }), GREEN, "Tunnel is up and healthy."],
    [
      "no handshake is not stale",
      true,
      stats({ has_handshake: false, last_handshake_age_seconds: 999 }),
      GREEN,
      "Tunnel is up and healthy.",
    ],
    ["no figures yet", true, undefined, GREEN, "Tunnel is up and healthy."],
    ["switch off", false, stats({ last_handshake_age_seconds: 999 }), RED, "No active WireGuard tunnel."],
  ])("status card: %s", (_, on, s, dot, detail) => {
    const card = statusCard(on, s);
    expect(card.dot).toBe(dot);
    expect(card.detail).toBe(detail);
    expect(card.title).toBe(on ? "Connected" : "Disconnected");
  });
});

describe("sheet texts", () => {
  it.each([
    ["App", 500, "Application logs · 500 lines"],
    ["App", 1, "Application logs · 1 line"],
    ["Service", 0, "Service logs · 0 lines"],
    ["Service", 1, "Service logs · 1 line"],
  ] as const)("%s with %i lines", (src, n, want) => {
    expect(logSubtitle(src, n)).toBe(want);
  });
});
