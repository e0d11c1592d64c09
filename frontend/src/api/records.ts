import { MalformedAnswerError } from "../lib/errors";

// Provider API records, field names exactly as sent and read.

export interface ApiEnvelope<T> {
  data: T;
}

export interface ApiTokenRequest {
  username: string;
  password: string;
  comment: string;
}

export interface ApiToken {
  id: string;
  key: string;
  device_name?: string | null;
}

export interface ApiUser {
  username: string;
  created_at: number;
  expires_at: number;
  ips: { allocated: number; available: number };
  is_active: boolean;
}

export interface ApiAppRelease {
  version: string;
  url: string;
  name: string;
  min_os_version: string;
}

export interface ApiLocation {
  name: string;
  city: string;
  country: string;
  iso: string;
  pool: string;
  pubkey: string;
}

export interface ApiIpAssignment {
  id: string;
  ipv4_address: string;
  ipv4_netmask: number;
  ipv6_address: string;
  ipv6_netmask: number;
  dns: string[];
}

export interface ApiDevice {
  id: string;
  device_name?: string | null;
  ipv4_address: string;
  keys: { key: string }[];
  block_device_deletion?: boolean;
  block_deletion?: boolean;
}

export interface DeviceLimitResult {
  status: false;
  message: "IPS";
}

export const DEVICE_LIMIT: DeviceLimitResult = Object.freeze({ status: false, message: "IPS" });

export function isDeviceLimit(v: unknown): v is DeviceLimitResult {
  return (
    typeof v === "object" &&
    v !== null &&
    (v as DeviceLimitResult).status === false &&
    (v as DeviceLimitResult).message === "IPS"
  );
}

// Readers: every value the interface stores must fit the native records (texts, u8, u32).

type Obj = Record<string, unknown>;

function fail(what: string): never {
  throw new MalformedAnswerError(`Malformed provider answer: ${what}`);
}

function obj(v: unknown, what: string): Obj {
  if (typeof v !== "object" || v === null || Array.isArray(v)) fail(`${what} is not an object`);
  return v as Obj;
}

function text(o: Obj, key: string, what: string): string {
  const v = o[key];
  if (typeof v !== "string") fail(`${what}.${key} is not a text`);
  return v;
}

function optText(o: Obj, key: string, what: string): string | undefined {
  const v = o[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "string") fail(`${what}.${key} is not a text`);
  return v;
}

function int(o: Obj, key: string, max: number, what: string): number {
  const v = o[key];
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > max) {
    fail(`${what}.${key} is not an integer from 0 to ${max}`);
  }
  return v;
}

function bool(o: Obj, key: string, what: string): boolean {
  const v = o[key];
  if (typeof v !== "boolean") fail(`${what}.${key} is not a boolean`);
  return v;
}

function optBool(o: Obj, key: string, what: string): boolean | undefined {
  const v = o[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "boolean") fail(`${what}.${key} is not a boolean`);
  return v;
}

const U8 = 255;
const U32 = 4_294_967_295;

/** The payload of an envelope {data: ...}. */
export function envelopeData(body: unknown, what: string): unknown {
  return obj(body, what).data;
}

export function readApiToken(v: unknown): ApiToken {
  const o = obj(v, "token");
  const key = text(o, "key", "token");
  if (key === "") fail("token.key is empty");
  return { id: text(o, "id", "token"), key, device_name: optText(o, "device_name", "token") };
}

export function readApiUser(v: unknown): ApiUser {
  const o = obj(v, "user");
  const ips = obj(o.ips, "user.ips");
  return {
    username: text(o, "username", "user"),
    created_at: int(o, "created_at", U32, "user"),
    expires_at: int(o, "expires_at", U32, "user"),
    ips: {
      allocated: int(ips, "allocated", U8, "user.ips"),
      available: int(ips, "available", U8, "user.ips"),
    },
    is_active: bool(o, "is_active", "user"),
  };
}

export function readIpAssignment(v: unknown): ApiIpAssignment {
  const o = obj(v, "assignment");
  const dns = o.dns;
  if (!Array.isArray(dns) || !dns.every((d) => typeof d === "string")) {
    fail("assignment.dns is not a list of texts");
  }
  return {
    id: text(o, "id", "assignment"),
    ipv4_address: text(o, "ipv4_address", "assignment"),
    ipv4_netmask: int(o, "ipv4_netmask", U8, "assignment"),
    ipv6_address: text(o, "ipv6_address", "assignment"),
    ipv6_netmask: int(o, "ipv6_netmask", U8, "assignment"),
    dns: [...(dns as string[])],
  };
}

export function readDevices(v: unknown): ApiDevice[] {
  if (!Array.isArray(v)) fail("device list is not a list");
  return v.map((d, i) => {
    const what = `devices[${i}]`;
    const o = obj(d, what);
    if (!Array.isArray(o.keys)) fail(`${what}.keys is not a list`);
    const keys = (o.keys as unknown[]).map((k, j) => ({
      key: text(obj(k, `${what}.keys[${j}]`), "key", `${what}.keys[${j}]`),
    }));
    const device: ApiDevice = {
      id: text(o, "id", what),
      device_name: optText(o, "device_name", what),
      ipv4_address: text(o, "ipv4_address", what),
      keys,
    };
    const bdd = optBool(o, "block_device_deletion", what);
    const bd = optBool(o, "block_deletion", what);
    if (bdd !== undefined) device.block_device_deletion = bdd;
    if (bd !== undefined) device.block_deletion = bd;
    return device;
  });
}

export function readAppRelease(v: unknown, what: string): ApiAppRelease {
  const o = obj(v, what);
  return {
    version: text(o, "version", what),
    url: optText(o, "url", what) ?? "",
    name: optText(o, "name", what) ?? "",
    min_os_version: optText(o, "min_os_version", what) ?? "",
  };
}
