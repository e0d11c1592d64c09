import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, Reject, ScriptedNative, startBrowser, stopBrowser, TOKEN } from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

const STORE_DOWN =
  "Couldn't access platform secure storage: no Secret Service (org.freedesktop.secrets) on the session bus";

describe.each([false, true])("a credential store that keeps nothing (dark %s)", (dark) => {
  it("starts signed out, and a sign-in it cannot keep is reported whole in the sheet", async () => {
    const native = new ScriptedNative();
    for (const cmd of ["get_account_secret", "get_wireguard_secret", "set_account_secret", "set_wireguard_secret"]) {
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
