import { describe, expect, it } from "vitest";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import { flush, installFakeBridge, TIMED_OUT } from "../test/fakeBridge";
import { hydrated, signedInAccount, startApp, storedWireGuard } from "../test/harness";
import { signOut, type SignOutDeps } from "./signOut";

function deps(
  account: AccountInformation,
  wg: WireGuardDefaultConfig | undefined,
  failing = false,
  kept: { account?: Promise<void>; wireguard?: Promise<void> } = {},
) {
  const steps: string[] = [];
  const notices: string[] = [];
  const reset = (name: string, answer: Promise<void> | undefined) => () => {
    step(name)();
    return answer ?? Promise.resolve();
  };
  const pending: (() => void)[] = [];
  const step = (name: string) => () => {
    steps.push(name);
    if (failing) throw new Error(`${name} failed`);
  };
  const later = (name: string) => () => {
    steps.push(name);
    return new Promise<void>((res, rej) => pending.push(() => (failing ? rej(name) : res())));
  };
  const d: SignOutDeps = {
    account: { get: () => account, reset: reset("account.reset", kept.account) },
    wireguard: { get: () => wg, reset: reset("wireguard.reset", kept.wireguard) },
    credentialNotice: { show: (text) => notices.push(text) },
    tunnel: { setKillSwitch: later("set_kill_switch"), removeAllConfig: later("remove_all_config") },
    logoutCleanup: (token, ipId) => {
      steps.push(`logout_cleanup ${token} ${String(ipId)}`);
      return failing ? Promise.reject("refused") : Promise.resolve(null);
    },
    clearQueries: step("clearQueries"),
    hideSplash: step("hideSplash"),
    goHome: () => steps.push("goHome"),
  };
  const settleOne = async () => {
    pending.shift()?.();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { d, steps, notices, settleOne };
}

describe("sign-out", () => {
  it("starts the clean-up, resets the stores and goes home without waiting for the service", async () => {
    installFakeBridge();
    const { d, steps, settleOne } = deps(signedInAccount(), storedWireGuard());
    signOut(d);
    expect(steps).toEqual([
      "logout_cleanup tok-abc ip-1",
      "set_kill_switch",
      "account.reset",
      "wireguard.reset",
      "clearQueries",
      "hideSplash",
      "goHome",
    ]);
    // The configuration is removed only after the kill-switch request ended.
    await settleOne();
    expect(steps.at(-1)).toBe("remove_all_config");
  });

  it("without a WireGuard record sends a null address id", () => {
    installFakeBridge();
    const { d, steps } = deps(signedInAccount(), undefined);
    signOut(d);
    expect(steps[0]).toBe("logout_cleanup tok-abc null");
  });

  it.each([null, ""])("with bearer token %j skips the native clean-up but does the rest", (token) => {
    installFakeBridge();
    const { d, steps } = deps(signedInAccount({ bearer_token: token }), storedWireGuard());
    signOut(d);
    expect(steps).toEqual([
      "set_kill_switch",
      "account.reset",
      "wireguard.reset",
      "clearQueries",
      "hideSplash",
      "goHome",
    ]);
  });

  it("ends signed out when every step fails", async () => {
    installFakeBridge();
    const { d, steps, settleOne } = deps(signedInAccount(), storedWireGuard(), true);
    signOut(d);
    await settleOne();
    await settleOne();
    expect(steps).toContain("goHome");
    expect(steps).toContain("remove_all_config");
  });
});

describe("sign-out against the credential store", () => {
  it.each([
    ["keeps it", [], null],
    ["held neither record", ["nothing stored"], null],
    [
      "times out on the deletes and the write",
      ["delete_account_secret", "delete_wireguard_secret", "set_account_secret"],
      TIMED_OUT,
    ],
    ["times out on the WireGuard delete", ["delete_wireguard_secret"], TIMED_OUT],
  ])(
    "the store %s: the welcome screen says so only when the records may still be stored",
    async (_n, failing, logged) => {
      const app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard() });
      await hydrated(app);
      if (failing.includes("nothing stored")) app.secrets.clear();
      for (const cmd of failing.filter((c) => c.endsWith("_secret"))) {
        app.bridge.on(cmd, () => {
          throw TIMED_OUT;
        });
      }
      app.bridge.on("logout_cleanup", () => null);
      const home: string[] = [];
      signOut({
        account: app.account,
        wireguard: app.wireguard,
        credentialNotice: app.credentialNotice,
        tunnel: { setKillSwitch: async () => null, removeAllConfig: async () => null },
        logoutCleanup: async () => null,
        clearQueries: () => undefined,
        hideSplash: () => undefined,
        goHome: () => home.push("/"),
      });
      // Signed out at once, whatever the store does.
      expect(home).toEqual(["/"]);
      expect(app.account.isAuthenticated()).toBe(false);
      await flush();
      const notice = app.credentialNotice.store.getState().text;
      if (logged === null) {
        expect(notice).toBeNull();
      } else {
        expect(notice).toBe("Your sign-out could not be saved in the system's credential store.");
        expect(app.bridge.logLines()).toContain(`Sign out not kept by the credential store: ${logged}`);
      }
    },
  );
});
