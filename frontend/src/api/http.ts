// The HTTP client itself, loaded with its library when the first provider request is made: the
// first screen does not wait for it.
import axios, { AxiosError, type AxiosInstance, type InternalAxiosRequestConfig } from "axios";
import { API_BASE_URL } from "../config";
import { bridgeAdapter } from "./adapter";
import { BearerHeader, TOO_MANY_REQUESTS, UNAUTHORIZED, type BearerTokenSource } from "./constants";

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
