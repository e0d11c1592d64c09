// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "./test/fakeBridge";
import { hydrated, signedInAccount, startApp, storedWireGuard, TOKEN } from "./test/harness";

window.scrollTo = () => undefined;

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = "";
});

async function settle(main: typeof import("./main")) {
  await vi.waitFor(() => expect(main.router.state.status).toBe("idle"));
  main.root?.unmount();
}

function webStorageText(): string {
  const dump = (s: Storage) =>
    Array.from({ length: s.length }, (_, i) => `${s.key(i)}=${s.getItem(s.key(i)!)}`).join("\n");
  return `${dump(localStorage)}\n${dump(sessionStorage)}\n${document.cookie}`;
}

describe("the page", () => {
  it("mounts once, installs the key generator, and renders the signed-out splash", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const app = await startApp();
    const main = await import("./main");
    const root = document.getElementById("root")!;
    await vi.waitFor(() => expect(root.querySelector('[aria-label="QuolmVPN"]')).not.toBeNull());
    expect(main.mount(root)).toBeNull();
    const pair = (globalThis as unknown as { wireguard: { generateKeypair(): { publicKey: string } } })
      .wireguard.generateKeypair();
    expect(pair.publicKey).toHaveLength(44);
    await hydrated(app);
    await settle(main);
  });

  it("keeps nothing secret in web storage through sign-in, refresh, rotation and sign-out", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard() });
    const main = await import("./main");
    await hydrated(app);
    app.routes["GET /ips"] = () => ({ status: 200, body: { data: [] } });
    await app.account.account.fetch();
    const rotated = app.wireguard.wireguard.get()!;
    app.account.account.reset();
    app.wireguard.wireguard.reset();
    await app.signIn.signIn("ada", "hunter2");
    await flush();
    const secrets = [
      TOKEN,
      "hunter2",
      storedWireGuard().keys.private_key,
      rotated.keys.private_key,
      app.wireguard.wireguard.get()!.keys.private_key,
    ];
    const stored = webStorageText();
    for (const s of secrets) expect(stored).not.toContain(s);
    await settle(main);
  });
});
