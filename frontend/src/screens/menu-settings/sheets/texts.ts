import type { TunnelStats } from "../../../native/types";

export const STALE_AFTER_SECONDS = 180;
export const CONNECTION_REFRESH_MS = 2000;
export const LOG_LINES = 500;
export const APP_LOG_FILE = "QuolmVPN.log";

export const AMBER = "oklch(82.8% .189 84.429)";
export const GREEN = "oklch(72.3% .219 149.579)";
export const RED = "oklch(63.7% .237 25.331)";

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function logSubtitle(source: "App" | "Service", n: number): string {
  return `${source === "App" ? "Application" : "Service"} logs · ${plural(n, "line", "lines")}`;
}

export function isStale(stats: Pick<TunnelStats, "has_handshake" | "last_handshake_age_seconds">): boolean {
  return stats.has_handshake === true && stats.last_handshake_age_seconds > STALE_AFTER_SECONDS;
}

export function handshakeAgeText(stats: Pick<TunnelStats, "has_handshake" | "last_handshake_age_seconds">): string {
  if (!stats.has_handshake) return "No handshake yet";
  const n = Math.max(0, Math.floor(stats.last_handshake_age_seconds));
  if (n < 60) return n === 1 ? "1 second ago" : `${n} seconds ago`;
  const m = Math.floor(n / 60);
  if (m < 60) return `${m} min ${n % 60}s ago`;
  return `${Math.floor(m / 60)}h ${m % 60}m ago`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(2)} ${UNITS[unit]}`;
}

export interface StatusCard {
  dot: string;
  title: string;
  detail: string;
}

export function statusCard(switchOn: boolean, stats: TunnelStats | undefined): StatusCard {
  if (!switchOn) return { dot: RED, title: "Disconnected", detail: "No active WireGuard tunnel." };
  if (stats?.connected && isStale(stats)) {
    return { dot: AMBER, title: "Connected", detail: "Tunnel up, but the last handshake is stale." };
  }
  return { dot: GREEN, title: "Connected", detail: "Tunnel is up and healthy." };
}

export const DEVICES_SUBTITLE_AT_LIMIT =
  "Your account is currently at its device limit. To add a new device, please remove an existing one from the list below.";
export const DEVICES_SUBTITLE = "Manage devices associated with the account.";
