import { AxiosError } from "axios";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hydrated, signedInAccount, startApp, TOKEN, type App } from "../test/harness";
import { flush, type ProviderRequest } from "../test/fakeBridge";

const BASE = "https://api.quolmvpn.example/v3";
const CONTENT_TYPE = "application/json; charset=utf-8";
const ACCEPT = "application/json, text/plain, */*";

let app: App;

async function signedIn() {
  app = await startApp({ account: signedInAccount() });
  await hydrated(app);
}

function only(reqs: ProviderRequest[]): ProviderRequest {
  expect(reqs).toHaveLength(1);
  return reqs[0]!;
}

describe("wire form of each provider call", () => {
  beforeEach(signedIn);

  interface Case {
    name: string;
    call: (a: App) => Promise<unknown>;
    method: string;
    url: string;
    body?: unknown;
    auth?: string;
  }
  const cases: Case[] = [
    {
      name: "createToken",
      call: (a) => a.api.createToken("ada", "pa ss"),
      method: "POST",
      url: `${BASE}/tokens`,
      body: { username: "ada", password: "pa ss", comment: "windows" },
    },
    {
      name: "fetchUser with a token",
      call: (a) => a.api.fetchUser("explicit"),
      method: "GET",
      url: `${BASE}/users/me`,
      auth: "Bearer explicit",
    },
    {
      name: "fetchUser without a token",
      call: (a) => a.api.fetchUser(),
      method: "GET",
      url: `${BASE}/users/me`,
    },
    {
      name: "renameUser",
      call: (a) => a.api.renameUser("grace"),
      method: "PUT",
      url: `${BASE}/users/me/username`,
      body: { new_username: "grace" },
      auth: `Bearer ${TOKEN}`,
    },
    { name: "fetchApps", call: (a) => a.api.fetchApps(), method: "GET", url: `${BASE}/apps` },
    {
      name: "fetchLocations",
      call: (a) => a.api.fetchLocations(),
      method: "GET",
      url: `${BASE}/locations`,
      auth: `Bearer ${TOKEN}`,
    },
    {
      name: "registerDeviceKey",
      call: (a) => a.api.registerDeviceKey("PUB=", "explicit"),
      method: "POST",
      url: `${BASE}/ips`,
      body: { key: "PUB=" },
      auth: "Bearer explicit",
    },
    {
      name: "fetchDevices",
      call: (a) => a.api.fetchDevices(),
      method: "GET",
      url: `${BASE}/ips`,
      auth: `Bearer ${TOKEN}`,
    },
    {
      name: "deleteDevices",
      call: (a) => a.api.deleteDevices(["a b", "c:$,[]&é"]),
      method: "DELETE",
      url: `${BASE}/ips?ids[]=a+b&ids[]=c:$,[]%26%C3%A9`,
      auth: `Bearer ${TOKEN}`,
    },
  ];

  it.each(cases)("$name", async (c) => {
    app.routes["GET /locations"] = () => ({ status: 200, body: { locations: [] } });
    app.routes["PUT /users/me/username"] = () => ({ status: 200, body: {} });
    await c.call(app);
    const req = only(app.requests);
    expect(req.method).toBe(c.method);
    expect(req.clientConfig.url).toBe(c.url);
    expect(req.clientConfig.connectTimeout).toBe(6000);
    expect(req.clientConfig).not.toHaveProperty("maxRedirections");
    expect(req.clientConfig).not.toHaveProperty("proxy");
    expect(req.header("Content-Type")).toBe(CONTENT_TYPE);
    expect(req.header("Accept")).toBe(ACCEPT);
    expect(req.header("Authorization")).toBe(c.auth);
    expect(req.headers.map(([n]) => n.toLowerCase())).not.toContain("x-bearerneeded");
    if (c.body === undefined) {
      expect(req.clientConfig.data).toBeNull();
    } else {
      // The body travels as the UTF-8 bytes of its JSON text.
      expect(req.clientConfig.data).toEqual([...Buffer.from(JSON.stringify(c.body), "utf8")]);
    }
    // The request went fetch → fetch_send → fetch_read_body; then its resources were released.
    await flush();
    expect(app.bridge.commandNames().filter((n) => n.startsWith("plugin:"))).toEqual([
      "plugin:http|fetch",
      "plugin:http|fetch_send",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_cancel",
      "plugin:resources|close",
    ]);
  });
});

describe("the HTTP client loaded on the first request", () => {
  it("sends every request made while it loads, in call order, each with its own authorisation", async () => {
    await signedIn();
    app.routes["GET /locations"] = () => ({ status: 200, body: { locations: [] } });
    // Fired together on a fresh interface: none of them may wait for another or be lost.
    const [locations, user, apps] = await Promise.all([
      app.api.fetchLocations(),
      app.api.fetchUser("explicit"),
      app.api.fetchApps(),
    ]);
    expect([locations.status, user.data.username, apps.status]).toEqual([200, "ada", 200]);
    expect(app.requests.map((r) => [r.method, r.clientConfig.url, r.header("Authorization")])).toEqual([
      ["GET", `${BASE}/locations`, `Bearer ${TOKEN}`],
      ["GET", `${BASE}/users/me`, "Bearer explicit"],
      ["GET", `${BASE}/apps`, undefined],
    ]);
  });

  it("maps a failure of the first request as any other", async () => {
    await signedIn();
    app.routes["POST /tokens"] = () => ({ status: 429, body: { message: "slow" } });
    await expect(app.api.createToken("ada", "pw")).rejects.toEqual(["Too many requests, try again later"]);
  });
});

describe("marker authorisation while signed out", () => {
  it("sends neither Authorization nor the marker", async () => {
    app = await startApp();
    await hydrated(app);
    await app.api.fetchDevices().catch(() => undefined);
    const req = only(app.requests);
    expect(req.header("Authorization")).toBeUndefined();
    expect(req.header("X-BearerNeeded")).toBeUndefined();
  });
});

describe("failures handed to callers", () => {
  beforeEach(signedIn);

  interface Case {
    name: string;
    answer: { status: number; body?: unknown; raw?: string };
    expect: (e: unknown) => void;
  }
  const axiosError = (status: number | undefined, code: string) => (e: unknown) => {
    expect(e).toBeInstanceOf(AxiosError);
    const err = e as AxiosError;
    expect(err.code).toBe(code);
    expect(err.response?.status).toBe(status);
  };
  const cases: Case[] = [
    {
      name: "429",
      answer: { status: 429, body: { message: "slow" } },
      expect: (e) => expect(e).toEqual(["Too many requests, try again later"]),
    },
    {
      name: "401",
      answer: { status: 401, body: { message: "nope" } },
      expect: (e) => expect(e).toEqual(["Unauthorized request, bearer token is invalid"]),
    },
    {
      name: "403 stays an HTTP error",
      answer: { status: 403, body: { message: "limit" } },
      expect: axiosError(403, "ERR_BAD_REQUEST"),
    },
    {
      name: "message text",
      answer: { status: 400, body: { message: "Bad password" } },
      expect: (e) => expect(e).toEqual(["Bad password"]),
    },
    {
      name: "message list",
      answer: { status: 422, body: { message: ["a", "b"] } },
      expect: (e) => expect(e).toEqual(["a", "b"]),
    },
    { name: "no message", answer: { status: 500, body: {} }, expect: (e) => expect(e).toBeUndefined() },
    {
      name: "message of another shape",
      answer: { status: 400, body: { message: [1, { x: 2 }] } },
      expect: (e) => expect(e).toBeUndefined(),
    },
    { name: "401 with an empty body", answer: { status: 401 }, expect: axiosError(401, "ERR_BAD_REQUEST") },
    { name: "503 with an empty body", answer: { status: 503 }, expect: axiosError(503, "ERR_BAD_RESPONSE") },
    {
      name: "error body that is not JSON",
      answer: { status: 502, raw: "<html>bad gateway</html>" },
      expect: axiosError(502, "ERR_BAD_RESPONSE"),
    },
    {
      name: "2xx body that is not JSON",
      answer: { status: 200, raw: "{oops" },
      expect: axiosError(undefined, "ERR_BAD_RESPONSE"),
    },
  ];

  it.each(cases)("$name", async (c) => {
    app.routes["GET /apps"] = () => c.answer;
    const e = await app.api.fetchApps().then(
      () => {
        throw new Error("resolved");
      },
      (x: unknown) => x,
    );
    c.expect(e);
  });

  it("resolves a 2xx answer with an empty body without data", async () => {
    app.routes["GET /apps"] = () => ({ status: 204 });
    const res = await app.api.fetchApps();
    expect(res.status).toBe(204);
    expect(res.data).toBeUndefined();
  });

  it("turns a bridge failure into an HTTP error without a response", async () => {
    app.routes["GET /apps"] = () => {
      throw "error sending request for url (https://api.quolmvpn.example/v3/apps)";
    };
    const e = (await app.api.fetchApps().catch((x: unknown) => x)) as AxiosError;
    expect(e).toBeInstanceOf(AxiosError);
    expect(e.message).toBe("error sending request for url (https://api.quolmvpn.example/v3/apps)");
    expect(e.response).toBeUndefined();
  });

  it("answers the device limit instead of failing on 403 at registration", async () => {
    app.routes["POST /ips"] = () => ({ status: 403, body: { message: "limit" } });
    await expect(app.api.registerDeviceKey("K", TOKEN)).resolves.toEqual({
      status: false,
      message: "IPS",
    });
  });

  it("logs a failed token request as a network line", async () => {
    app.routes["POST /tokens"] = () => ({ status: 503 });
    await expect(app.api.createToken("ada", "pw")).rejects.toBeInstanceOf(AxiosError);
    expect(app.bridge.logLines()).toContain(
      "Network request: Request failed with status code 503, code: ERR_BAD_RESPONSE, status: 503",
    );
  });

  it.each([
    ["a device counter above 255", { ips: { allocated: 1, available: 256 } }],
    ["a negative time", { created_at: -1 }],
    ["a fractional time", { expires_at: 1.5 }],
    ["a time beyond 32 bits", { expires_at: 2 ** 32 }],
    ["a missing flag", { is_active: undefined }],
    ["a numeric user name", { username: 7 }],
  ])("refuses a user answer with %s", async (_n, over) => {
    app.routes["GET /users/me"] = () => ({
      status: 200,
      body: {
        data: {
          username: "ada",
          created_at: 1,
          expires_at: 2,
          ips: { allocated: 0, available: 1 },
          is_active: true,
          ...over,
        },
      },
    });
    await expect(app.api.fetchUser(TOKEN)).rejects.toMatchObject({ name: "MalformedAnswerError" });
  });
});

describe("whole-exchange time-out", () => {
  afterEach(() => vi.useRealTimers());

  it("gives up after 30 s without an answer and cancels the native request", async () => {
    app = await startApp();
    await hydrated(app);
    vi.useFakeTimers();
    app.routes["GET /apps"] = () => new Promise(() => undefined);
    const pending = app.api.fetchApps().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(app.bridge.callsOf("plugin:http|fetch_cancel")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const e = (await pending) as AxiosError;
    expect(e.code).toBe("ECONNABORTED");
    expect(e.response).toBeUndefined();
    const rid = app.bridge.callsOf("plugin:http|fetch_send")[0]!.args!.rid;
    expect(app.bridge.callsOf("plugin:http|fetch_cancel").map((c) => c.args)).toEqual([{ rid }]);
  });
});
