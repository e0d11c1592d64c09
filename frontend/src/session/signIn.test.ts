import { describe, expect, it, vi } from "vitest";
import { createStores } from "../stores";
import { waitForHydration } from "../stores/persist";
import { NO_ENTRY, TIMED_OUT } from "../test/fakeBridge";
import {
  apiUser,
  assignment,
  hydrated,
  signedInAccount,
  startApp,
  storedWireGuard,
  TOKEN,
  type App,
} from "../test/harness";

const paths = (app: Awaited<ReturnType<typeof startApp>>) =>
  app.requests.map((r) => `${r.method} ${r.url.pathname.replace("/v3", "")}`);

async function signedOut() {
  const app = await startApp();
  await hydrated(app);
  return app;
}

describe("sign-in", () => {
  it("creates a token, registers a key, and stores the assignment and then the account", async () => {
    const app = await signedOut();
    await app.signIn("ada", "secret");
    expect(paths(app)).toEqual(["POST /tokens", "POST /ips", "GET /users/me"]);
    const [, register, user] = app.requests;
    expect(register!.header("Authorization")).toBe(`Bearer ${TOKEN}`);
    expect(user!.header("Authorization")).toBe(`Bearer ${TOKEN}`);

    const wg = app.wireguard.get()!;
    expect(wg).toMatchObject({ ...assignment, endpoint_port: 51820 });
    expect((register!.body as { key: string }).key).toBe(wg.keys.public_key);
    expect(app.account.get()).toEqual({
      username: apiUser.username,
      id: "token-9",
      device_name: "desk",
      bearer_token: TOKEN,
      account_created_at: apiUser.created_at,
      account_expires_at: apiUser.expires_at,
      ips: apiUser.ips,
      is_active: true,
    });
    expect(app.account.isAuthenticated()).toBe(true);
    const order = app.bridge.commandNames().filter((n) => n.startsWith("set_"));
    expect(order).toEqual(["set_wireguard_secret", "set_account_secret"]);
    expect(app.secrets.get("account")).toEqual(app.account.get());
    expect(app.secrets.get("wireguard")).toEqual(wg);
  });

  it.each([undefined, null, ""])("names the device after the token id when its name is %j", async (name) => {
    const app = await signedOut();
    app.routes["POST /tokens"] = () => ({
      status: 201,
      body: { data: { id: "token-7", key: TOKEN, device_name: name } },
    });
    await app.signIn("ada", "secret");
    expect(app.account.get().device_name).toBe("token-7");
  });

  it("stores the account without a WireGuard record at the device limit", async () => {
    const app = await signedOut();
    app.routes["POST /ips"] = () => ({ status: 403, body: { message: "too many devices" } });
    await app.signIn("ada", "secret");
    expect(app.account.isAuthenticated()).toBe(true);
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.bridge.callsOf("set_wireguard_secret")).toHaveLength(0);
  });

  it.each([
    [
      "wrong password",
      "POST /tokens",
      { status: 401, body: { message: "bad" } },
      ["Unauthorized request, bearer token is invalid"],
    ],
    ["rate limit", "POST /tokens", { status: 429, body: { message: "slow" } }, ["Too many requests, try again later"]],
    [
      "provider message",
      "POST /tokens",
      { status: 400, body: { message: ["Username required", "Password too short"] } },
      ["Username required", "Password too short"],
    ],
    [
      "failed registration",
      "POST /ips",
      { status: 500, body: { message: "no addresses left" } },
      ["no addresses left"],
    ],
  ])("stops at the first failing step: %s", async (_n, route, answer, failure) => {
    const app = await signedOut();
    app.routes[route] = () => answer;
    await expect(app.signIn("ada", "secret")).rejects.toEqual(failure);
    expect(app.account.isAuthenticated()).toBe(false);
    expect(app.bridge.callsOf("set_account_secret")).toHaveLength(0);
  });

  it("leaves the WireGuard record but stays signed out when the user query fails", async () => {
    const app = await signedOut();
    app.routes["GET /users/me"] = () => ({ status: 503 });
    await expect(app.signIn("ada", "secret")).rejects.toMatchObject({ code: "ERR_BAD_RESPONSE" });
    expect(app.wireguard.get()).toBeDefined();
    expect(app.account.isAuthenticated()).toBe(false);
  });

  it("refuses a token answer without a key and stores nothing", async () => {
    const app = await signedOut();
    app.routes["POST /tokens"] = () => ({ status: 201, body: { data: { id: "t" } } });
    await expect(app.signIn("ada", "secret")).rejects.toMatchObject({ name: "MalformedAnswerError" });
    expect(paths(app)).toEqual(["POST /tokens"]);
    expect(app.wireguard.get()).toBeUndefined();
  });

  it.each([
    ["a netmask that does not fit", { data: { ...assignment, ipv6_netmask: 300 } }],
    ["an answer that is not an object", { data: "assigned" }],
    ["no data", {}],
    ["a name-server list of numbers", { data: { ...assignment, dns: [1, 2] } }],
  ])("signs in without a WireGuard record when the assignment answer is unusable: %s", async (_n, body) => {
    const app = await signedOut();
    app.routes["POST /ips"] = () => ({ status: 201, body });
    await app.signIn("ada", "secret");
    expect(app.account.isAuthenticated()).toBe(true);
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.bridge.callsOf("set_wireguard_secret")).toHaveLength(0);
    expect(app.bridge.logLines().some((l) => l.includes("provisionWireGuardKeys: Malformed provider answer"))).toBe(
      true,
    );
  });

  it("provisions at the next start the keys an unusable assignment answer left out", async () => {
    const app = await signedOut();
    app.routes["POST /ips"] = () => ({ status: 201, body: { data: "assigned" } });
    await app.signIn("ada", "secret");
    app.routes["POST /ips"] = () => ({ status: 201, body: { data: assignment } });
    // The next start's account refresh runs the key synchronisation.
    await app.account.fetch();
    expect(app.wireguard.get()).toMatchObject(assignment);
    expect(app.secrets.get("wireguard")).toEqual(app.wireguard.get());
  });

  const STORE_DOWN =
    "Couldn't access platform secure storage: no Secret Service (org.freedesktop.secrets) on the session bus";

  it.each([
    ["the WireGuard record", "set_wireguard_secret", ["POST /tokens", "POST /ips"]],
    ["the account record", "set_account_secret", ["POST /tokens", "POST /ips", "GET /users/me"]],
  ])("tells the user and keeps nothing when the credential store refuses %s", async (_n, refused, sent) => {
    const app = await signedOut();
    app.bridge.on(refused, () => {
      throw STORE_DOWN;
    });
    app.bridge.on("logout_cleanup", () => null);
    await expect(app.signIn("ada", "secret")).rejects.toEqual([
      "Your sign-in could not be saved in the system's credential store.",
    ]);
    expect(app.bridge.logLines()).toContain(`Sign in not kept by the credential store: ${STORE_DOWN}`);
    expect(paths(app)).toEqual(sent);
    expect(app.account.isAuthenticated()).toBe(false);
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.secrets.has("account")).toBe(false);
    expect(app.secrets.has("wireguard")).toBe(false);
    // The provider's side of the attempt goes as at a sign-out: its address and its token.
    expect(app.bridge.callsOf("logout_cleanup").map((c) => c.args)).toEqual([{ token: TOKEN, ip_id: assignment.id }]);
    // The refused record is not written again (nor a signed-out one over what the store holds).
    expect(app.bridge.callsOf("set_account_secret").length).toBeLessThanOrEqual(1);
  });

  it("leaves what an earlier run stored when the store refuses the new account", async () => {
    const app = await signedOut();
    app.secrets.set("account", signedInAccount({ username: "earlier" }));
    app.bridge.on("set_account_secret", () => {
      throw STORE_DOWN;
    });
    app.bridge.on("logout_cleanup", () => null);
    await expect(app.signIn("ada", "secret")).rejects.toHaveLength(1);
    expect(app.secrets.get("account")).toMatchObject({ username: "earlier" });
    expect(app.bridge.callsOf("delete_account_secret")).toHaveLength(0);
  });

  it("sends nothing for an empty user name or password", async () => {
    const app = await signedOut();
    await expect(app.signIn("", "secret")).rejects.toBeInstanceOf(Error);
    await expect(app.signIn("ada", "")).rejects.toBeInstanceOf(Error);
    expect(app.requests).toHaveLength(0);
  });

  it("creates one token and one device for a double click", async () => {
    const app = await signedOut();
    await Promise.all([app.signIn("ada", "secret"), app.signIn("ada", "secret")]);
    expect(paths(app)).toEqual(["POST /tokens", "POST /ips", "GET /users/me"]);
  });

  it("keeps the generated key pair out of the log", async () => {
    const app = await signedOut();
    await app.signIn("ada", "secret");
    const { keys } = app.wireguard.get()!;
    const all = app.bridge.logLines().join("\n");
    for (const secret of [keys.private_key, TOKEN, "secret"]) expect(all).not.toContain(secret);
  });
});

describe("sign-in over a credential store that does not answer", () => {
  const NOT_ANSWERING = "The system's credential store is not answering, so your saved sign-in could not be read.";

  it.each([
    ["with a WireGuard record", {}],
    ["at the device limit", { "POST /ips": () => ({ status: 403, body: { message: "too many devices" } }) }],
  ])("shows the account only once the store has kept it, %s", async (_n, routes) => {
    const app = await signedOut();
    Object.assign(app.routes, routes);
    let refuse!: () => void;
    app.bridge.on(
      "set_account_secret",
      () =>
        new Promise((_res, rej) => {
          refuse = () => rej(TIMED_OUT);
        }),
    );
    app.bridge.on("logout_cleanup", () => null);
    const shown: boolean[] = [];
    app.account.store.subscribe(() => shown.push(app.account.isAuthenticated()));
    const attempt = app.signIn("ada", "secret");
    await vi.waitFor(() => expect(refuse).toBeDefined(), { timeout: 30_000 });
    // While the store has not answered, the welcome screen (and its sheet) stays.
    expect(app.account.isAuthenticated()).toBe(false);
    refuse();
    await expect(attempt).rejects.toEqual(["Your sign-in could not be saved in the system's credential store."]);
    expect(shown).not.toContain(true);
  });

  /** The store answers again, with what it held all along. */
  function answerAgain(app: App) {
    for (const name of ["account", "wireguard"]) {
      app.bridge.on(`get_${name}_secret`, () => {
        if (!app.secrets.has(name)) throw NO_ENTRY;
        return app.secrets.get(name);
      });
    }
  }

  async function unreadAtStart(stored: boolean) {
    const app = await startApp(stored ? { account: signedInAccount(), wireguard: storedWireGuard() } : {});
    app.bridge.on("get_account_secret", () => {
      throw TIMED_OUT;
    });
    app.bridge.on("get_wireguard_secret", () => {
      throw TIMED_OUT;
    });
    // The stores were made before the handlers changed: read at start through fresh ones.
    const fresh = createStores();
    await waitForHydration(fresh.account.persistence, 60_000);
    await waitForHydration(fresh.wireguard.persistence, 60_000);
    return { app, fresh };
  }

  it("starts signed out and says why, then signs in with nothing registered while the store is silent", async () => {
    const { app, fresh } = await unreadAtStart(true);
    expect(fresh.account.isAuthenticated()).toBe(false);
    expect(fresh.credentialNotice.store.getState().text).toBe(NOT_ANSWERING);
    const reads = app.bridge.callsOf("get_account_secret").length;
    await expect(fresh.signIn("ada", "secret")).rejects.toEqual([NOT_ANSWERING]);
    // Read once more, and nothing asked of the provider.
    expect(app.bridge.callsOf("get_account_secret")).toHaveLength(reads + 1);
    expect(app.requests).toHaveLength(0);
  });

  it("takes up the stored sign-in when the store answers again, registering nothing", async () => {
    const { app, fresh } = await unreadAtStart(true);
    answerAgain(app);
    await fresh.signIn("ada", "secret");
    expect(fresh.account.get()).toEqual(signedInAccount());
    expect(fresh.wireguard.get()).toEqual(storedWireGuard());
    expect(fresh.credentialNotice.store.getState().text).toBeNull();
    // The stored sign-in is refreshed as at a start; no token is made, no device registered.
    await vi.waitFor(() => expect(paths(app)).toEqual(["GET /users/me", "GET /ips"]), { timeout: 30_000 });
  });

  it("signs in as usual when the store answers again with nothing stored", async () => {
    const { app, fresh } = await unreadAtStart(false);
    answerAgain(app);
    await fresh.signIn("ada", "secret");
    expect(paths(app)).toEqual(["POST /tokens", "POST /ips", "GET /users/me"]);
    expect(fresh.account.isAuthenticated()).toBe(true);
    expect(fresh.credentialNotice.store.getState().text).toBeNull();
  });

  it.each([NO_ENTRY, "Deserialization failed"])("counts %j at start as nothing stored, with no word", async (text) => {
    const app = await startApp();
    app.bridge.on("get_account_secret", () => {
      throw text;
    });
    const fresh = createStores();
    await waitForHydration(fresh.account.persistence, 60_000);
    expect(fresh.account.persistence.readFailure()).toBeNull();
    expect(fresh.credentialNotice.store.getState().text).toBeNull();
  });
});
