import axios, { AxiosError, type AxiosInstance, type AxiosResponse, type InternalAxiosRequestConfig } from "axios";
import { API_BASE_URL } from "../config";
import { getPlatform } from "../native/commands";
import { log } from "../native/log";
import { errorText } from "../lib/errors";
import { bridgeAdapter } from "./adapter";
import {
  DEVICE_LIMIT,
  envelopeData,
  readApiToken,
  readApiUser,
  readDevices,
  readIpAssignment,
  type ApiDevice,
  type ApiEnvelope,
  type ApiIpAssignment,
  type ApiToken,
  type ApiUser,
  type DeviceLimitResult,
} from "./records";

/** Marker header: the request is to carry the stored bearer token. Never leaves the client. */
export const BearerHeader = "X-BearerNeeded";

export const TOO_MANY_REQUESTS = "Too many requests, try again later";
export const UNAUTHORIZED = "Unauthorized request, bearer token is invalid";
export const UNKNOWN_ERROR = "Unknown error has occurred";

/** Where the client reads the stored bearer token when a request starts (the account store). */
export type BearerTokenSource = () => string | null | undefined;

/** The request hook: the marker asks for the stored token and never leaves the client. */
export function authorizeRequest(bearerToken: BearerTokenSource) {
  return (config: InternalAxiosRequestConfig): InternalAxiosRequestConfig => {
    if (config.headers.has(BearerHeader)) {
      const token = bearerToken();
      if (typeof token === "string" && token !== "") {
        config.headers.set("Authorization", `Bearer ${token}`);
      }
      config.headers.delete(BearerHeader);
    }
    return config;
  };
}

/** Turns a failed request into display texts where the provider said something useful. */
export function mapApiError(error: unknown): Promise<never> {
  if (error instanceof AxiosError && error.response) {
    const { status, data } = error.response;
    if (data !== undefined && data !== null && data !== "") {
      if (status === 429) return Promise.reject([TOO_MANY_REQUESTS]);
      if (status === 401) return Promise.reject([UNAUTHORIZED]);
      if (status === 403) return Promise.reject(error);
      const message = typeof data === "object" ? (data as { message?: unknown }).message : undefined;
      if (typeof message === "string") return Promise.reject([message]);
      if (Array.isArray(message) && message.every((m) => typeof m === "string")) {
        return Promise.reject(message);
      }
      // No message, or one of a shape nobody can show: a rejection without value.
      return Promise.reject(undefined);
    }
  }
  return Promise.reject(error);
}

/** What a screen shows for a failure value: the provider's texts, or the generic one. */
export function displayTexts(failure: unknown): string[] {
  if (Array.isArray(failure) && failure.length > 0 && failure.every((m) => typeof m === "string")) {
    return failure;
  }
  return [UNKNOWN_ERROR];
}

function isStatus(e: unknown, status: number): boolean {
  return e instanceof AxiosError && e.response?.status === status;
}

function encodeQueryPart(s: string): string {
  return encodeURIComponent(s)
    .replace(/%3A/gi, ":")
    .replace(/%24/g, "$")
    .replace(/%2C/gi, ",")
    .replace(/%20/g, "+")
    .replace(/%5B/gi, "[")
    .replace(/%5D/gi, "]");
}

/** Query form: a list becomes one `name[]` pair per element. */
export function serializeParams(params: Record<string, unknown>): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    const values = Array.isArray(value) ? value : [value];
    const name = Array.isArray(value) ? `${key}[]` : key;
    for (const v of values) {
      if (v === undefined || v === null) continue;
      parts.push(`${encodeQueryPart(name)}=${encodeQueryPart(String(v))}`);
    }
  }
  return parts.join("&");
}

export function createHttpClient(bearerToken: BearerTokenSource = () => undefined): AxiosInstance {
  const instance = axios.create({
    baseURL: API_BASE_URL,
    headers: { "Content-Type": "application/json; charset=utf-8" },
    adapter: bridgeAdapter,
    paramsSerializer: { serialize: serializeParams },
    // The adapter already parsed the body.
    transformResponse: [],
  });
  instance.interceptors.request.use(authorizeRequest(bearerToken));
  instance.interceptors.response.use(undefined, mapApiError);
  return instance;
}

export function createProviderApiClient(client: AxiosInstance) {
  const bearer = (token: string | undefined) => (token ? { Authorization: `Bearer ${token}` } : undefined);
  const marker = { [BearerHeader]: "true" };

  return {
    async createToken(username: string, password: string): Promise<ApiEnvelope<ApiToken>> {
      log.trace("/tokens post request");
      try {
        const res = await client.post("/tokens", { username, password, comment: getPlatform() });
        const data = readApiToken(envelopeData(res.data, "token answer"));
        log.trace("Login successful, token created");
        return { data };
      } catch (e) {
        if (e instanceof AxiosError) {
          log.error(`Network request: ${e.message}, code: ${e.code}, status: ${e.status ?? e.response?.status}`);
        }
        throw e;
      }
    },

    async fetchUser(token?: string): Promise<ApiEnvelope<ApiUser>> {
      const res = await client.get("/users/me", { headers: bearer(token) });
      return { data: readApiUser(envelopeData(res.data, "user answer")) };
    },

    renameUser(newUsername: string): Promise<AxiosResponse> {
      return client.put("/users/me/username", { new_username: newUsername }, { headers: marker });
    },

    fetchApps(): Promise<AxiosResponse> {
      return client.get("/apps");
    },

    fetchLocations(): Promise<AxiosResponse> {
      return client.get("/locations", { headers: marker });
    },

    async registerDeviceKey(key: string, token: string): Promise<ApiIpAssignment | DeviceLimitResult> {
      let res: AxiosResponse;
      try {
        res = await client.post("/ips", { key }, { headers: bearer(token) });
      } catch (e) {
        if (isStatus(e, 403)) return DEVICE_LIMIT;
        throw e;
      }
      return readIpAssignment(envelopeData(res.data, "assignment answer"));
    },

    async fetchDevices(): Promise<AxiosResponse<ApiEnvelope<ApiDevice[]>>> {
      const res = await client.get("/ips", { headers: marker });
      return { ...res, data: { data: readDevices(envelopeData(res.data, "device answer")) } };
    },

    async deleteDevices(ids: string[]): Promise<AxiosResponse> {
      log.trace(`Backend IP: Deleting IPs: ${ids.length}`);
      try {
        const res = await client.delete("/ips", { headers: marker, params: { ids } });
        log.trace(`Backend IP: Successfully deleted ${ids.length} number of ips`);
        return res;
      } catch (e) {
        log.error(`Backend IP: Failed to delete selected ips: ${errorText(e)}`);
        throw e;
      }
    },
  };
}

export type ProviderApiClient = ReturnType<typeof createProviderApiClient>;
