import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, ScriptedNative, startBrowser, stopBrowser, TOKEN } from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

describe.each([false, true])("sign-in to a provisioned device (dark %s)", (dark) => {
  it("goes splash → welcome → sign-in failures → device limit → removal → home", async () => {
    const native = new ScriptedNative();
    const tokens: number[] = [];
    native.routes["POST /tokens"] = (req) => {
      tokens.push(1);
      const pw = (req.body as { password: string }).password;
      if (pw === "wrong") return { status: 401, body: { message: "bad credentials" } };
      if (pw === "often") return { status: 429, body: { message: "slow down" } };
      return { status: 201, body: { data: { id: "token-9", key: TOKEN, device_name: "desk" } } };
    };
    let full = true;
    native.routes["POST /ips"] = () =>
      full
        ? { status: 403, body: { message: "device limit" } }
        : {
            status: 201,
            body: {
              data: {
                id: "ip-7",
                ipv4_address: "10.8.0.7",
                ipv4_netmask: 32,
                ipv6_address: "fd00::7",
                ipv6_netmask: 128,
                dns: ["10.8.0.1"],
              },
            },
          };
    native.routes["GET /users/me"] = () => ({
      status: 200,
      body: {
        data: {
          username: "ada",
          created_at: 1,
          expires_at: 1_900_000_000,
          ips: { allocated: 5, available: full ? 0 : 1 },
          is_active: true,
        },
      },
    });
    native.routes["GET /ips"] = () => ({
      status: 200,
      body: {
        data: [
          { id: "ip-1", device_name: "old phone", ipv4_address: "10.8.0.3", keys: [{ key: "a" }] },
          {
            id: "ip-2",
            device_name: "work laptop",
            ipv4_address: "10.8.0.4",
            keys: [{ key: "b" }],
            block_device_deletion: true,
          },
          { id: "ip-3", device_name: "", ipv4_address: "10.8.0.5", keys: [{ key: "c" }] },
        ],
      },
    });
    native.routes["DELETE /ips"] = () => {
      full = false;
      return { status: 204 };
    };

    // The splash: the logo alone until the start-up read has ended and 500 ms more, which pass
    // here only once the flow has looked at it.
    const run = await launch({ dark, native, held: true });
    const { page } = run;
    await page.getByRole("img", { name: "QuolmVPN" }).first().waitFor();
    await run.shot("splash");
    expect(await page.getByRole("button", { name: "I understand" }).count()).toBe(0);
    await run.release();
    const understand = page.getByRole("button", { name: "I understand" });
    await understand.waitFor();
    await run.shot("welcome");
    await understand.click();
    await page.getByText("Welcome back").waitFor();

    // Empty fields: nothing is sent.
    await page.getByRole("button", { name: "Sign in" }).click();
    expect(tokens).toHaveLength(0);

    await page.getByLabel("Username", { exact: true }).fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("wrong");
    await page.getByLabel("Username", { exact: true }).press("Enter");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Password");
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await page.getByText("Unauthorized request, bearer token is invalid").waitFor();
    await run.shot("sign-in-error");

    await page.getByRole("button", { name: "Show password" }).click();
    await expect.poll(() => page.getByLabel("Password", { exact: true }).getAttribute("type")).toBe("text");
    await page.getByLabel("Password", { exact: true }).fill("often");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Too many requests, try again later").waitFor();

    await page.getByLabel("Password", { exact: true }).fill("right");
    await expect.poll(() => page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Sign in" }).click();

    // Signed in at the device limit: the device list instead of the server list.
    await page.getByText("Your account is currently at its device limit.").waitFor();
    await page.getByText("old phone").waitFor();
    expect(await page.getByRole("button", { name: /work laptop/ }).isDisabled()).toBe(true);
    await page.getByText("Unknown device").click();
    await page.getByText("old phone").click();
    await page.getByRole("button", { name: "Remove 2 devices" }).waitFor();
    await run.shot("device-limit");
    await page.getByRole("button", { name: "Remove 2 devices" }).click();

    // Removal, a new key, and the service told: the server list replaces the view.
    await page.getByRole("button", { name: "Denmark" }).waitFor();
    const del = native.requests.find((r) => r.method === "DELETE");
    expect(del?.path).toBe("/ips");
    await expect.poll(() => native.callsOf("update_wireguard_configuration")).toHaveLength(1);
    await expect.poll(() => native.secrets.get("account")).toMatchObject({ bearer_token: TOKEN, username: "ada" });
    await expect.poll(() => native.secrets.get("wireguard")).toMatchObject({ ipv4_address: "10.8.0.7" });
    await page.getByText("Nothing selected").waitFor();
    await run.shot("home-signed-in");
    expect(run.errors).toEqual([]);
    await run.close();
  });
});
