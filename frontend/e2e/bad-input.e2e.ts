import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { account, haveChromium, launch, Reject, ScriptedNative, startBrowser, stopBrowser, wireguardRecord } from "./harness";
import { CANNOT_REACH_SERVER, UNREADABLE_ANSWER } from "../src/lib/errors";

beforeAll(startBrowser);
afterAll(stopBrowser);

describe.skipIf(!haveChromium)("provider answers of the wrong shape", () => {
  it("sign-in shows the generic text for a token without a key, and nothing stays busy", async () => {
    const native = new ScriptedNative();
    native.routes["POST /tokens"] = () => ({ status: 201, body: { data: { id: 5 } } });
    const run = await launch({ native });
    const { page } = run;
    await page.getByRole("button", { name: "I understand" }).click();
    await page.getByLabel("Username", { exact: true }).fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Unknown error has occurred").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    expect(native.secrets.has("account")).toBe(false);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("a server list of another shape ends in its message after the retries, not a blank list", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", account());
    native.secrets.set("wireguard", wireguardRecord());
    native.routes["GET /locations"] = () => ({ status: 200, body: { locations: "soon" } });
    const run = await launch({ native, clock: true });
    const { page } = run;
    await page.getByText("Loading...").waitFor();
    await page.clock.runFor(3_500);
    // The interface's own text goes to the log; the user reads what happened.
    await page.getByText(UNREADABLE_ANSWER).waitFor();
    expect(native.requests.filter((r) => r.path === "/locations")).toHaveLength(3);
    await run.shot("server-list-error");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("an unreachable provider leaves the signed-in screen usable", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", account());
    native.secrets.set("wireguard", wireguardRecord());
    native.on("plugin:http|fetch_send", () => {
      throw new Reject("error sending request: connection refused");
    });
    const run = await launch({ native, clock: true });
    const { page } = run;
    await page.getByText("Nothing selected").waitFor();
    await page.clock.runFor(3_500);
    await page.getByText(CANNOT_REACH_SERVER).waitFor();
    expect(await page.getByText("error sending request", { exact: false }).count()).toBe(0);
    await run.shot("provider-unreachable");
    expect(await page.getByRole("button", { name: "Menu" }).isVisible()).toBe(true);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("a screen that fails to render shows a short message and a way back", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", { ...account(), ips: null });
    const run = await launch({ native });
    const { page } = run;
    await page.getByText("Something went wrong.").waitFor();
    await page.getByRole("button", { name: "Back to start" }).waitFor();
    await run.close();
  });
});
