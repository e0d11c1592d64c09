// The settings menu end to end: the switches with the service's answers, the WireGuard
// settings screen, and sign-out with everything it must remove.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, openMenu, Reject, signedIn, startBrowser, stopBrowser, TOKEN, storedWireGuard } from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

const serviceConfig = {
  public_key: "U2VydmljZUtleQ==",
  dns: ["10.8.0.1"],
  listen_port: null,
  persistent_keepalive: 25,
  mtu: null,
  endpoint_port: 51820,
  allow_lan: false,
};

function withServiceConfig() {
  const native = signedIn();
  native.on("get_wireguard_configuration", () => ({ config: serviceConfig }));
  return native;
}

const toggle = (page: Page, name: string) => page.getByRole("switch", { name });

describe.each([false, true])("settings (dark %s)", (dark) => {
  it("kill switch and auto connect follow the service's answers", async () => {
    const native = withServiceConfig();
    let killSwitchAnswer: () => unknown = () => ({ status: true, message: null, heartbeat: false, kill_switch: true });
    native.on("set_kill_switch", () => killSwitchAnswer());
    native.on("get_initial_state", () => ({ kill_switch: false, auto_restart: null }));
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    // The route read both switches before the menu showed; an unreported auto connect is off.
    expect(native.callsOf("get_initial_state").length).toBeGreaterThan(0);
    expect(await toggle(page, "Auto Connect").getAttribute("aria-checked")).toBe("false");
    await run.shot("menu-settings");
    // The end of the menu: the theme selector, its selected segment, and the version.
    await page.getByRole("radiogroup").scrollIntoViewIfNeeded();
    await run.shot("menu-settings-end");

    await toggle(page, "Kill Switch").click();
    await expect.poll(() => native.callsOf("set_kill_switch").map((c) => c.args)).toEqual([{ status: true }]);
    await expect.poll(() => toggle(page, "Kill Switch").getAttribute("aria-checked")).toBe("true");

    // The service says the switch stayed off: the switch goes back.
    killSwitchAnswer = () => ({ status: false, message: null, heartbeat: false, kill_switch: false });
    await toggle(page, "Kill Switch").click();
    await toggle(page, "Kill Switch").click();
    await expect.poll(() => native.callsOf("set_kill_switch").length).toBe(3);
    await expect.poll(() => toggle(page, "Kill Switch").getAttribute("aria-checked")).toBe("false");

    // A failed request leaves the opposite of what was asked.
    killSwitchAnswer = () => {
      throw new Reject("service unreachable");
    };
    await toggle(page, "Kill Switch").click();
    await expect.poll(() => native.callsOf("set_kill_switch").length).toBe(4);
    await expect.poll(() => toggle(page, "Kill Switch").getAttribute("aria-checked")).toBe("false");

    // The service's own report moves it.
    await native.fire("kill-switch-status", true);
    await expect.poll(() => toggle(page, "Kill Switch").getAttribute("aria-checked")).toBe("true");

    // Auto connect is not optimistic: it shows what the service answers.
    native.on("set_auto_connect_startup", () => ({ status: true, message: null, heartbeat: false, kill_switch: null }));
    await toggle(page, "Auto Connect").click();
    await expect.poll(() => toggle(page, "Auto Connect").getAttribute("aria-checked")).toBe("true");
    native.on("set_auto_connect_startup", () => {
      throw new Reject("service unreachable");
    });
    await toggle(page, "Auto Connect").click();
    await expect
      .poll(() => native.callsOf("set_auto_connect_startup").map((c) => c.args))
      .toEqual([{ status: true }, { status: false }]);
    expect(await toggle(page, "Auto Connect").getAttribute("aria-checked")).toBe("true");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("changes the WireGuard settings: valid, out of range, refused by the service", async () => {
    const native = withServiceConfig();
    let optional: () => unknown = () => ({ status: true, message: null, heartbeat: false, kill_switch: null });
    native.on("set_wireguard_optional", () => optional());
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "WireGuard Settings" }).click();
    await page.getByText("Allow Local Network Access").waitFor();
    expect(await page.getByLabel("DNS", { exact: true }).inputValue()).toBe("10.8.0.1");
    await run.shot("wireguard-settings");

    // The answers come as toasts: they stay while the flow looks for them.
    await run.hold();
    // Out of range: refused before anything is sent.
    await page.getByLabel("MTU").fill("100");
    await page.getByRole("button", { name: "Save" }).click();
    await run.see(page.getByText("MTU needs to be between 576 and 1500"));
    expect(native.callsOf("set_wireguard_optional")).toHaveLength(0);

    // Corrected: one request, "Applied".
    await page.getByLabel("MTU").fill("1420");
    await page.getByLabel("Endpoint Port").fill("");
    await page.getByRole("switch", { name: "Allow Local Network Access" }).click();
    await page.getByRole("button", { name: "Save" }).click();
    await run.see(page.getByText("Applied"));
    expect(native.callsOf("set_wireguard_optional").map((c) => c.args)).toEqual([
      {
        config: {
          dns: ["10.8.0.1"],
          allow_lan: true,
          mtu: 1420,
          listen_port: null,
          endpoint_port: 51820,
          persistent_keepalive: 25,
        },
      },
    ]);

    // The service refuses with a message, then the request fails outright.
    optional = () => ({ status: false, message: "configuration locked", heartbeat: false, kill_switch: null });
    await page.getByRole("button", { name: "Save" }).click();
    await run.see(page.getByText("Error: configuration locked"));
    optional = () => {
      throw new Reject("service unreachable");
    };
    await page.getByRole("button", { name: "Save" }).click();
    await run.see(page.getByText("Failed to apply"));
    await expect.poll(() => page.getByRole("button", { name: "Save" }).isEnabled()).toBe(true);
    await run.release();

    // The DNS sheet.
    await page.getByLabel("DNS", { exact: true }).click();
    await page.getByRole("dialog", { name: "DNS settings" }).waitFor();
    await page.getByLabel("DNS servers").fill("1.1.1.1\n1.2.3");
    await page.getByText("Invalid entries highlighted").waitFor();
    await run.shot("dns-sheet");
    await page.getByLabel("DNS servers").fill("1.1.1.1\n9.9.9.9");
    await page.getByRole("button", { name: "Save" }).last().click();
    await expect.poll(() => page.getByLabel("DNS", { exact: true }).inputValue()).toBe("1.1.1.1, 9.9.9.9");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("without a service configuration says so", async () => {
    const native = withServiceConfig();
    native.on("get_wireguard_configuration", () => {
      throw new Reject("service unreachable");
    });
    const run = await launch({ dark, native });
    await openMenu(run.page);
    await run.page.getByRole("button", { name: "WireGuard Settings" }).click();
    await run.page.getByText("No configuration was found").waitFor();
    await run.page.getByText("Please select a location before continuing").waitFor();
    await run.shot("wireguard-settings-none");
    await run.close();
  });

  it("the version footer shows the update state until the banner is dismissed", async () => {
    const native = withServiceConfig();
    native.routes["GET /apps"] = () => ({
      status: 200,
      body: {
        data: {
          windows: {
            version: "3.10.0",
            url: "https://quolmvpn.com/download",
            name: "QuolmVPN",
            min_os_version: "Windows 10",
          },
        },
      },
    });
    const run = await launch({ dark, native });
    const { page } = run;
    // The banner lies over the top bar: reach the menu button underneath it.
    await page.getByText("Update Available: v3.10.0", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Menu" }).dispatchEvent("click");
    await page.getByText("Version 3.2.0").waitFor();
    await page.getByText("Update available: v3.10.0", { exact: true }).waitFor();
    await run.shot("menu-settings-update");
    await page.getByRole("button", { name: "Dismiss update notification" }).click();
    await expect.poll(() => page.getByText("Update available: v3.10.0", { exact: true }).count()).toBe(0);
    await page.getByText("Version 3.2.0").waitFor();
    await run.close();
  });

  it("signs out: native clean-up, both secrets deleted, nothing in web storage, welcome screen", async () => {
    const native = withServiceConfig();
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByText("Are you sure?").waitFor();
    await run.shot("logout-dialog");
    await page.getByRole("dialog").getByRole("button", { name: "Logout" }).click();
    await page.getByRole("button", { name: "I understand" }).waitFor();
    expect(native.callsOf("logout_cleanup").map((c) => c.args)).toEqual([{ token: TOKEN, ip_id: "ip-1" }]);
    await expect
      .poll(() =>
        native.calls
          .map((c) => c.cmd)
          .filter((c) => c.startsWith("delete_"))
          .sort(),
      )
      .toEqual(["delete_account_secret", "delete_wireguard_secret"]);
    // The kill switch goes off before the configuration is removed.
    await expect
      .poll(() => native.calls.map((c) => c.cmd).filter((c) => c === "set_kill_switch" || c === "remove_all_config"))
      .toEqual(["set_kill_switch", "remove_all_config"]);
    expect(native.callsOf("set_kill_switch").at(-1)!.args).toEqual({ status: false });
    // The account store keeps its signed-out record; the WireGuard record is gone.
    await expect
      .poll(() => (native.secrets.get("account") as { bearer_token?: unknown } | undefined)?.bearer_token ?? null)
      .toBe(null);
    expect(native.secrets.has("wireguard")).toBe(false);
    const storage = await page.evaluate(() => {
      const out: string[] = [];
      for (const s of [localStorage, sessionStorage])
        for (let i = 0; i < s.length; i++) out.push(s.getItem(s.key(i)!) ?? "");
      return out.join("\n");
    });
    expect(storage).not.toContain(TOKEN);
    expect(storage).not.toContain(storedWireGuard().keys.private_key);
    await run.shot("signed-out");
    expect(run.errors).toEqual([]);
    await run.close();
  });
});
