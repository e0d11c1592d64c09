import type { AxiosInstance, AxiosResponse } from "axios";
import { getPlatform } from "../native/commands";
import { log } from "../native/log";
import { errorText } from "../lib/errors";
import { BearerHeader, UNKNOWN_ERROR, type BearerTokenSource } from "./constants";
import { isHttpClientError } from "./httpError";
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

/** What a screen shows for a failure value: the provider's texts, or the generic one. */
export function displayTexts(failure: unknown): string[] {
  if (Array.isArray(failure) && failure.length > 0 && failure.every((m) => typeof m === "string")) {
    return failure;
  }
  return [UNKNOWN_ERROR];
}

function isStatus(e: unknown, status: number): boolean {
  return isHttpClientError(e) && e.response?.status === status;
}

/** Hands out the one HTTP client, loading it with its library on the first call. */
export function lazyHttpClient(bearerToken: BearerTokenSource): () => Promise<AxiosInstance> {
  let client: Promise<AxiosInstance> | undefined;
  return () => (client ??= import("./http").then((m) => m.createHttpClient(bearerToken)));
}

export function createProviderApiClient(httpClient: () => Promise<AxiosInstance>) {
  const bearer = (token: string | undefined) => (token ? { Authorization: `Bearer ${token}` } : undefined);
  const marker = { [BearerHeader]: "true" };

  return {
    async createToken(username: string, password: string): Promise<ApiEnvelope<ApiToken>> {
      log.trace("/tokens post request");
      try {
        const res = await (await httpClient()).post("/tokens", { username, password, comment: getPlatform() });
        const data = readApiToken(envelopeData(res.data, "token answer"));
        log.trace("Login successful, token created");
        return { data };
      } catch (e) {
        if (isHttpClientError(e)) {
          log.error(`Network request: ${e.message}, code: ${e.code}, status: ${e.status ?? e.response?.status}`);
        }
        throw e;
      }
    },

    async fetchUser(token?: string): Promise<ApiEnvelope<ApiUser>> {
      const res = await (await httpClient()).get("/users/me", { headers: bearer(token) });
      return { data: readApiUser(envelopeData(res.data, "user answer")) };
    },

    async renameUser(newUsername: string): Promise<AxiosResponse> {
      return (await httpClient()).put("/users/me/username", { new_username: newUsername }, { headers: marker });
    },

    async fetchApps(): Promise<AxiosResponse> {
      return (await httpClient()).get("/apps");
    },

    async fetchLocations(): Promise<AxiosResponse> {
      return (await httpClient()).get("/locations", { headers: marker });
    },

    async registerDeviceKey(key: string, token: string): Promise<ApiIpAssignment | DeviceLimitResult> {
      let res: AxiosResponse;
      try {
        res = await (await httpClient()).post("/ips", { key }, { headers: bearer(token) });
      } catch (e) {
        if (isStatus(e, 403)) return DEVICE_LIMIT;
        throw e;
      }
      return readIpAssignment(envelopeData(res.data, "assignment answer"));
    },

    async fetchDevices(): Promise<AxiosResponse<ApiEnvelope<ApiDevice[]>>> {
      const res = await (await httpClient()).get("/ips", { headers: marker });
      return { ...res, data: { data: readDevices(envelopeData(res.data, "device answer")) } };
    },

    async deleteDevices(ids: string[]): Promise<AxiosResponse> {
      log.trace(`Backend IP: Deleting IPs: ${ids.length}`);
      try {
        const res = await (await httpClient()).delete("/ips", { headers: marker, params: { ids } });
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
