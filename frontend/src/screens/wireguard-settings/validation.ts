import type { GetWireGuardConfigurationResponse, OptionalConfiguration } from "../../native/types";

const IPV4 =
  /^(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9])(?:\.(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9])){3}$/;
const GROUP = /^[0-9A-Fa-f]{1,4}$/;
const ZONE = /^[A-Za-z0-9]+$/;

function isIpv6(host: string): boolean {
  const halves = host.split("::");
  if (halves.length > 2) return false;
  let groups = 0;
  for (const [i, half] of halves.entries()) {
    if (half === "") continue;
    const parts = half.split(":");
    for (const [j, part] of parts.entries()) {
      // A dotted IPv4 part may only close the address, and stands for two groups.
      const last = i === halves.length - 1 && j === parts.length - 1;
      if (last && part.includes(".")) {
        if (!IPV4.test(part)) return false;
        groups += 2;
      } else if (GROUP.test(part)) {
        groups += 1;
      } else {
        return false;
      }
    }
  }
  return halves.length === 2 ? groups <= 7 : groups === 8;
}

/** Whether the whole text is one IPv4 or IPv6 address, optionally followed by "%" and a zone. */
export function isValidIpAddress(text: string): boolean {
  const pct = text.indexOf("%");
  const host = pct < 0 ? text : text.slice(0, pct);
  if (pct >= 0 && !ZONE.test(text.slice(pct + 1))) return false;
  return host.includes(":") ? isIpv6(host) : IPV4.test(host);
}

/** The pieces of a DNS text: split at every run of white space and commas, empty ones dropped. */
export function splitDns(text: string): string[] {
  return text.split(/[\s,]+/).filter((p) => p !== "");
}

export interface NumberField {
  label: string;
  placeholder: string;
  maxDigits: number;
  /** Values outside this range cannot be typed; absent means any. */
  typing?: [number, number];
  save: [number, number];
  message: string;
}

export const LISTEN_PORT: NumberField = {
  label: "Listen Port",
  placeholder: "Optional",
  maxDigits: 5,
  typing: [1, 65535],
  save: [1, 65535],
  message: "Listen port needs to be between 1 and 65535",
};
export const MTU: NumberField = {
  label: "MTU",
  placeholder: "Auto",
  maxDigits: 4,
  typing: [1, 1500],
  save: [576, 1500],
  message: "MTU needs to be between 576 and 1500",
};
export const KEEP_ALIVE: NumberField = {
  label: "Keep Alive",
  placeholder: "25 (Seconds)",
  maxDigits: 2,
  save: [25, 90],
  message: "Keep Alive needs to be between 25 and 90",
};
export const ENDPOINT_PORT: NumberField = {
  label: "Endpoint Port",
  placeholder: "51820",
  maxDigits: 5,
  typing: [1, 51820],
  save: [1, 51820],
  message: "Endpoint port needs to be between 1 and 51820",
};

export const DEFAULT_ENDPOINT_PORT = 51820;
export const DEFAULT_KEEP_ALIVE = 25;

export interface SettingsFields {
  dns: string;
  listenPort?: number;
  mtu?: number;
  keepAlive?: number;
  endpointPort?: number;
  allowLan: boolean;
}

export function fieldsFromConfig(config: GetWireGuardConfigurationResponse): SettingsFields {
  const num = (v: number | null | undefined) => (typeof v === "number" ? v : undefined);
  return {
    dns: Array.isArray(config.dns) ? config.dns.join(",") : "",
    listenPort: num(config.listen_port),
    mtu: num(config.mtu),
    keepAlive: num(config.persistent_keepalive),
    endpointPort: num(config.endpoint_port),
    allowLan: config.allow_lan === true,
  };
}

/** The fields after "Reset": the record's DNS servers, keep-alive 25, everything else absent. */
export function resetFields(recordDns: string[] | undefined): SettingsFields {
  return { dns: (recordDns ?? []).join(", "), keepAlive: DEFAULT_KEEP_ALIVE, allowLan: false };
}

export type SaveCheck = { ok: true; config: OptionalConfiguration } | { ok: false; message: string };

/** Save's checks, in the order the user gets to hear about them; the first failure wins. */
export function checkSave(f: SettingsFields): SaveCheck {
  const dns = splitDns(f.dns);
  if (dns.length === 0) return { ok: false, message: "DNS is required!" };
  const bad = dns.findIndex((d) => !isValidIpAddress(d));
  if (bad >= 0) return { ok: false, message: `DNS ${bad + 1} is not valid` };
  const checks: [number | undefined, NumberField][] = [
    [f.listenPort, LISTEN_PORT],
    [f.mtu, MTU],
    [f.endpointPort, ENDPOINT_PORT],
    [f.keepAlive, KEEP_ALIVE],
  ];
  for (const [value, field] of checks) {
    if (value !== undefined && (value < field.save[0] || value > field.save[1])) {
      return { ok: false, message: field.message };
    }
  }
  return {
    ok: true,
    config: {
      dns,
      allow_lan: f.allowLan,
      mtu: f.mtu ?? null,
      listen_port: f.listenPort ?? null,
      endpoint_port: f.endpointPort ?? DEFAULT_ENDPOINT_PORT,
      persistent_keepalive: f.keepAlive ?? null,
    },
  };
}

// --- DNS sheet ---

/** One line as the DNS sheet keeps it: an address's characters, and after a "%" a zone's. */
function keepDnsLine(line: string): string {
  const pct = line.indexOf("%");
  const host = (pct < 0 ? line : line.slice(0, pct)).replace(/[^0-9A-Fa-f.:]/g, "");
  return pct < 0 ? host : `${host}%${line.slice(pct + 1).replace(/[^A-Za-z0-9]/g, "")}`;
}

/**
 * Typing in the DNS sheet keeps hexadecimal digits, ".", ":", line breaks and a zone ("%" and
 * letters and digits); anything else is removed. A change whose removals would leave a valid
 * address other than the one typed ("1.1.1.1 0" would read 1.1.1.10) is refused: `previous` stays.
 */
export function filterDnsTyping(text: string, previous: string): string {
  const parts = text.split(/(\r\n|\n|\r)/);
  let changed = false;
  for (let i = 0; i < parts.length; i += 2) {
    const typed = parts[i]!;
    const kept = keepDnsLine(typed);
    if (kept === typed) continue;
    if (isValidIpAddress(kept) && kept !== typed.trim()) return previous;
    parts[i] = kept;
    changed = true;
  }
  return changed ? parts.join("") : text;
}

/** The sheet's entries: its lines trimmed, empty ones dropped. */
export function dnsSheetEntries(text: string): string[] {
  return text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

/** The error lines that "Save" shows for the given entries; none when they may be saved. */
export function dnsSheetErrors(entries: string[]): string[] {
  if (entries.length === 0) return ["Enter at least one DNS server"];
  const errors: string[] = [];
  entries.forEach((e, i) => {
    if (!isValidIpAddress(e)) errors.push(`Line ${i + 1}: "${e}" is not a valid IP`);
  });
  return errors;
}

export function serverCount(n: number): string {
  return n === 1 ? `${n} server` : `${n} servers`;
}
