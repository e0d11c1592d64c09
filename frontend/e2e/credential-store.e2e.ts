import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { TIMED_OUT } from "../src/test/fakeBridge";
import { launch, openMenu, Reject, ScriptedNative, signedIn, startBrowser, stopBrowser, TOKEN } from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

const STORE_DOWN =
  "Couldn't access platform secure storage: no Secret Service (org.freedesktop.secrets) on the session bus";
const NOT_KEPT = "Your sign-in could not be saved in the system's credential store.";
const NOT_ANSWERING = "The system's credential store is not answering, so your saved sign-in could not be read.";
const SIGN_OUT_NOT_KEPT = "Your sign-out could not be saved in the system's credential store.";

/** A command the store does not answer until the flow lets it time out (no clock involved). */
function hold(native: ScriptedNative, cmd: string) {
  let timeOut: (() => void) | undefined;
  native.on(
    cmd,
    () =>
      new Promise((_resolve, reject) => {
        timeOut = () => reject(new Reject(TIMED_OUT));
      }),
  );
  return { reached: () => timeOut !== undefined, timeOut: () => timeOut!() };
}

function failing(native: ScriptedNative, cmds: string[]): void {
  for (const cmd of cmds) {
    native.on(cmd, () => {
      throw new Reject(TIMED_OUT);
    });
  }
}

async function signInWith(page: Page, password = "right"): Promise<void> {
  const sheetOpen = await page.getByText("Welcome back").isVisible();
  if (!sheetOpen) await page.getByRole("button", { name: "I understand" }).click();
  await page.getByLabel("Username", { exact: true }).fill("ada");
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

const band = (page: Page, text: string) => page.getByRole("alert").filter({ hasText: text });

describe.each([false, true])("a credential store that keeps nothing (dark %s)", (dark) => {
  it("starts signed out, and a sign-in it cannot keep is reported whole in the sheet", async () => {
    const native = new ScriptedNative();
    // It answers reads (nothing stored) but keeps nothing written.
    for (const cmd of ["set_account_secret", "set_wireguard_secret"]) {
      native.on(cmd, () => {
        throw new Reject(STORE_DOWN);
      });
    }
    const run = await launch({ dark, native });
    const { page } = run;
    const understand = page.getByRole("button", { name: "I understand" });
    await understand.waitFor();
    await understand.click();
    await page.getByLabel("Username", { exact: true }).fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("right");
    await page.getByRole("button", { name: "Sign in" }).click();

    const band = page.getByRole("alert").filter({ hasText: "credential store" });
    await band.waitFor();
    expect(await band.innerText()).toBe("Your sign-in could not be saved in the system's credential store.");
    // The whole text shows: inside the window, nothing cut off or left to scroll to.
    const fit = await band.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, overflowing: el.scrollHeight > el.clientHeight, width: innerWidth };
    });
    expect(fit.left).toBeGreaterThanOrEqual(0);
    expect(fit.right).toBeLessThanOrEqual(fit.width);
    expect(fit.overflowing).toBe(false);
    await run.shot("sign-in-not-saved");

    // Still on the welcome screen, and the attempt's token and address went as at a sign-out.
    expect(native.callsOf("logout_cleanup").map((c) => c.args)).toEqual([{ token: TOKEN, ip_id: "ip-7" }]);
    expect(run.errors).toEqual([]);
    await run.close();
  });
});

describe.each([false, true])("a credential store that does not answer (dark %s)", (dark) => {
  it("keeps the sign-in sheet up until the account is kept, and says so when it is not, also at the device limit", async () => {
    const native = new ScriptedNative();
    native.routes["POST /ips"] = () => ({ status: 403, body: { message: "device limit" } });
    const write = hold(native, "set_account_secret");
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByRole("button", { name: "I understand" }).waitFor();
    await signInWith(page);
    await expect.poll(write.reached).toBe(true);
    // Not kept yet: no home, no device-limit view; the sheet stays with its busy button.
    expect(await page.getByText("Your account is currently at its device limit.").count()).toBe(0);
    expect(await page.getByText("Welcome back").isVisible()).toBe(true);
    write.timeOut();
    await band(page, NOT_KEPT).waitFor();
    expect(await band(page, NOT_KEPT).innerText()).toBe(NOT_KEPT);
    await run.shot("sign-in-not-kept-at-limit");
    expect(await page.getByText("Your account is currently at its device limit.").count()).toBe(0);
    expect(native.callsOf("logout_cleanup").map((c) => c.args)).toEqual([{ token: TOKEN, ip_id: null }]);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("says at start that the store is not answering, signs nobody in over it, and finds the sign-in once it answers", async () => {
    const native = signedIn();
    failing(native, ["get_account_secret", "get_wireguard_secret"]);
    const run = await launch({ dark, native });
    const { page } = run;
    await band(page, NOT_ANSWERING).waitFor();
    await page.getByRole("button", { name: "I understand" }).waitFor();
    await run.shot("store-not-answering");

    // Still silent: the sheet says so, and nothing is asked of the provider.
    await signInWith(page);
    await page.getByRole("dialog").getByRole("alert").filter({ hasText: NOT_ANSWERING }).waitFor();
    await run.shot("sign-in-store-not-answering");
    expect(native.requests.filter((r) => r.method !== "GET")).toEqual([]);

    // The store answers again: the stored sign-in stands, with no new token and no new device.
    for (const name of ["account", "wireguard"]) native.on(`get_${name}_secret`, () => native.secrets.get(name));
    await signInWith(page);
    await page.getByText("Devices", { exact: true }).waitFor();
    expect(native.requests.filter((r) => r.method === "POST")).toEqual([]);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("signs out at once and says so when the store keeps none of it", async () => {
    const native = signedIn();
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    failing(native, ["delete_account_secret", "delete_wireguard_secret", "set_account_secret"]);
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Logout" }).click();
    await page.getByRole("button", { name: "I understand" }).waitFor();
    await band(page, SIGN_OUT_NOT_KEPT).waitFor();
    await run.shot("sign-out-not-kept");
    expect(native.callsOf("logout_cleanup").map((c) => c.args)).toEqual([{ token: TOKEN, ip_id: "ip-1" }]);
    expect(run.errors).toEqual([]);
    await run.close();
  });
});
