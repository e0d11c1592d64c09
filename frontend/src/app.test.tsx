// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeBridge, withProvider, withSecretStore } from "./test/fakeBridge";
import { defaultRoutes, signedInAccount, storedWireGuard, TOKEN, okResponse } from "./test/harness";
import { waitForHydration } from "./stores/persist";

import "./test/dom";

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = "";
});

/** The page's entry module, loaded afresh over a fake host (the entry runs once per page). */
async function loadPage(opts: { signedIn?: boolean } = {}) {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  const bridge = installFakeBridge();
  const secrets = withSecretStore(bridge);
  if (opts.signedIn) {
    secrets.set("account", signedInAccount());
    secrets.set("wireguard", storedWireGuard());
  }
  const routes = defaultRoutes();
  withProvider(bridge, (req) => {
    const h = routes[`${req.method} ${req.url.pathname.replace(/^\/v3/, "")}`];
    return h ? h(req) : { status: 404, body: { message: "no route" } };
  });
  for (const cmd of ["update_wireguard_configuration", "get_wireguard_status", "set_wireguard_status"]) {
    bridge.on(cmd, () => okResponse);
  }
  bridge.on("ping_service", () => null);
  bridge.on("refresh_tunnel_status", () => null);
  bridge.on("get_initial_state", () => ({ kill_switch: false, auto_restart: false }));
  bridge.on("plugin:app|version", () => "3.2.0");
  bridge.on("plugin:event|listen", () => 1);
  const main = await import("./main");
  await waitForHydration(main.stores.account.persistence, 60_000);
  await waitForHydration(main.stores.wireguard.persistence, 60_000);
  return { bridge, secrets, routes, main };
}

async function settle(main: typeof import("./main")) {
  await vi.waitFor(() => expect(main.router.state.status).toBe("idle"), { timeout: 30_000 });
  main.root?.unmount();
}

function webStorageText(): string {
  const dump = (s: Storage) =>
    Array.from({ length: s.length }, (_, i) => `${s.key(i)}=${s.getItem(s.key(i)!)}`).join("\n");
  return `${dump(localStorage)}\n${dump(sessionStorage)}\n${document.cookie}`;
}

describe("the page", () => {
  it("mounts once, installs the key generator, and renders the signed-out welcome", async () => {
    const { main } = await loadPage();
    const root = document.getElementById("root")!;
    await vi.waitFor(() => expect(root.querySelector('[aria-label="QuolmVPN"]')).not.toBeNull(), { timeout: 30_000 });
    expect(main.mount(root)).toBeNull();
    const pair = (
      globalThis as unknown as { wireguard: { generateKeypair(): { publicKey: string } } }
    ).wireguard.generateKeypair();
    expect(pair.publicKey).toHaveLength(44);
    await settle(main);
  }, 30_000);

  it("keeps nothing secret in web storage through sign-in, refresh, rotation and sign-out", async () => {
    const { main, routes } = await loadPage({ signedIn: true });
    const { stores } = main;
    routes["GET /ips"] = () => ({ status: 200, body: { data: [] } });
    await stores.account.fetch();
    const rotated = stores.wireguard.get()!;
    stores.account.reset();
    stores.wireguard.reset();
    await stores.signIn("ada", "hunter2");
    await flush();
    const secrets = [
      TOKEN,
      "hunter2",
      storedWireGuard().keys.private_key,
      rotated.keys.private_key,
      stores.wireguard.get()!.keys.private_key,
    ];
    const stored = webStorageText();
    for (const s of secrets) expect(stored).not.toContain(s);
    await settle(main);
  }, 30_000);
});
