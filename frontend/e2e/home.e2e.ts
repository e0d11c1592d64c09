import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, PRIVATE_KEY, Reject, signedIn, startBrowser, stopBrowser } from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

const vpn = (page: import("playwright-core").Page) => page.getByRole("switch", { name: "VPN" });

describe.each([false, true])("home (dark %s)", (dark) => {
  it("connects by a city pick, shows a refusal, gives up after 25 s, and switches off", async () => {
    const native = signedIn();
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Nothing selected").waitFor();
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("true");

    // Sweden: one group, its cities in the order served; every pool host looked up once.
    await page.getByRole("button", { name: "Sweden" }).click();
    await page.getByRole("button", { name: "Gothenburg" }).waitFor();
    expect(
      native
        .callsOf("resolve_host")
        .map((c) => c.args.host)
        .sort(),
    ).toEqual(["dk.pool.example", "es.pool.example", "no.pool.example", "se.pool.example"]);
    await run.shot("server-list");
    // From the pick on, the switch's 25 s give-up and the toasts run only as the flow lets them.
    await run.hold();
    await page.getByRole("button", { name: "Stockholm" }).click();
    await page.getByText("Sweden, Stockholm").waitFor();
    expect(native.callsOf("set_wireguard_configuration")[0]!.args).toEqual({
      config: {
        endpoint: "203.0.113.15:51820",
        addresses: ["10.8.0.2/32", "fd00::2/128"],
        keypair: { public_key: "c2VydmVy", private_key: PRIVATE_KEY },
        dns: ["10.8.0.1"],
        location: { name: "se-sto-1", location: "Stockholm" },
      },
    });
    // Shown at once, blocked until the native side says so.
    expect(await vpn(page).getAttribute("aria-checked")).toBe("true");
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("true");
    await run.shot("connecting");
    await native.fire("wireguard-info", { status: true });
    await expect.poll(() => vpn(page).getAttribute("aria-disabled")).toBe("false");
    await page.getByText("Connected to").waitFor();
    await expect
      .poll(() => native.secrets.get("wireguard"))
      .toMatchObject({ selected_location: { country: "Sweden", city: "Stockholm" } });
    await run.shot("connected");

    // The service refuses the next one: its message as a toast, the switch as it was.
    await page.getByRole("button", { name: "Denmark" }).click();
    await page.getByRole("button", { name: "Copenhagen" }).click();
    await native.fire("wireguard-error", { command: "set_wireguard_configuration", message: "Tunnel refused" });
    await run.see(page.getByText("Tunnel refused"));
    await run.shot("error-toast");
    // A click on a toast dismisses every toast (its exit runs in real time again).
    await page.getByText("Tunnel refused").click();
    await run.release();
    await expect.poll(() => page.getByText("Tunnel refused").count()).toBe(0);
    await expect.poll(() => vpn(page).getAttribute("aria-disabled")).toBe("false");
    expect(await vpn(page).getAttribute("aria-checked")).toBe("true");

    // Nothing comes back: after 25 s the change ends and the shown state stays.
    await run.hold();
    await page.getByRole("button", { name: "Spain" }).click();
    await page.getByRole("button", { name: "Madrid" }).click();
    await expect.poll(() => vpn(page).getAttribute("aria-disabled")).toBe("true");
    await page.clock.runFor(24_000);
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("true");
    await page.clock.runFor(1_500);
    await expect.poll(() => vpn(page).getAttribute("aria-disabled")).toBe("false");
    expect(await vpn(page).getAttribute("aria-checked")).toBe("true");
    await run.release();

    // Off: only set_wireguard_status, no activation.
    const activations = native.callsOf("activate_network_extension").length;
    await vpn(page).click();
    await expect
      .poll(() => native.callsOf("set_wireguard_status").map((c) => c.args))
      .toEqual([{ config: { enabled: false } }]);
    expect(native.callsOf("activate_network_extension")).toHaveLength(activations);
    await native.fire("wireguard-info", { status: false });
    await page.getByText("Disconnected from").waitFor();
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("shows the service banner after 30 s of failures and recovers on Retry", async () => {
    const native = signedIn({ wireguard: { selected_location: { country: "Norway", city: "Norway" } } });
    // The service is down: every command that reaches it fails.
    const down = () => {
      throw new Reject("pipe not found");
    };
    for (const cmd of ["ping_service", "get_wireguard_status", "get_initial_state"]) native.on(cmd, down);
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Disconnected from").waitFor();
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("false");
    // A country without a distinct city shows the country alone.
    await page.getByText("Norway", { exact: true }).first().waitFor();
    // The 30 s pass in page time only: the first state stays however long the flow looks.
    await run.hold();
    await native.fire("service-reachable", false);
    await page.getByRole("status", { name: "Reconnecting to the VPN service…" }).waitFor();
    await page.clock.runFor(30_000);
    await native.fire("service-reachable", false);
    await page.getByRole("alert").getByText("Can't reach the VPN service").waitFor();
    await page.getByRole("status", { name: "Can't reach the VPN service" }).waitFor();
    // The banner says the controls are unavailable: the switch takes no clicks meanwhile.
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("true");
    await run.shot("service-unreachable");
    await run.release();
    // Hidden over the settings menu, back on return.
    await page.getByRole("button", { name: "Menu" }).click();
    await expect.poll(() => page.getByText("VPN controls are unavailable.").count()).toBe(0);
    await page.getByRole("button", { name: "Close" }).first().click();
    await page.getByText("VPN controls are unavailable.").waitFor();
    native.on("ping_service", () => null);
    await page.getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
    expect(await page.getByRole("status").count()).toBe(0);
    expect(await vpn(page).getAttribute("aria-disabled")).toBe("false");
    await run.close();
  });

  it("offers a newer version and opens its page", async () => {
    const native = signedIn();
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
          macos: { version: "3.2.0", url: "https://quolmvpn.com/mac", name: "QuolmVPN", min_os_version: "13" },
        },
      },
    });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Update Available: v3.10.0").waitFor();
    await page.getByText("QuolmVPN - Windows 10").waitFor();
    await run.shot("update-banner");
    await page.getByRole("button", { name: "Download" }).click();
    await expect
      .poll(() => native.callsOf("plugin:opener|open_url").map((c) => c.args.url))
      .toEqual(["https://quolmvpn.com/download"]);
    await page.getByText("Update Available: v3.10.0").waitFor();
    await page.getByRole("button", { name: "Dismiss update notification" }).click();
    await expect.poll(() => page.getByText("Update Available").count()).toBe(0);
    await run.close();
  });

  it("shows the expired account's pages and comes back when it is active again", async () => {
    const native = signedIn({ account: { is_active: false } });
    let active = false;
    native.routes["GET /users/me"] = () => ({
      status: 200,
      body: {
        data: {
          username: "ada",
          created_at: 1,
          expires_at: 1_900_000_000,
          ips: { allocated: 2, available: 3 },
          is_active: active,
        },
      },
    });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Account has expired").waitFor();
    await run.shot("expired");
    // The toasts and the polls from here on run only as the flow lets them.
    await run.hold();
    await page.getByText("Privacy Policy").click();
    await run.see(page.getByText("Opened link"));
    native.on("plugin:opener|open_url", () => {
      throw new Reject("not allowed");
    });
    await page.getByRole("button", { name: "Order Management" }).click();
    await run.see(page.getByText("Failed to open link"));
    // Polls every 5 s while focused; none while the window lacks the focus.
    const polls = () => native.requests.filter((r) => r.path === "/users/me").length;
    await page.clock.runFor(5_500);
    await expect.poll(polls).toBeGreaterThanOrEqual(2);
    await native.fire("quolm://focus-changed", false);
    const before = polls();
    await page.clock.runFor(20_000);
    expect(polls()).toBe(before);
    active = true;
    await native.fire("quolm://focus-changed", true);
    await page.clock.runFor(5_500);
    await run.release();
    await page.getByText("Nothing selected").waitFor();
    await run.close();
  });
});

describe("server list across restarts", () => {
  it("shows a list saved 11 hours ago at once and drops one saved 13 hours ago", async () => {
    const native = signedIn();
    const run = await launch({ native });
    const { page } = run;
    await page.getByRole("button", { name: "Denmark" }).waitFor();
    await page.clock.runFor(2_000);
    native.routes["GET /locations"] = () => new Promise(() => undefined);
    const saved = await page.evaluate(() => Date.now());
    await page.clock.setSystemTime(saved + 11 * 3_600_000);
    await page.reload();
    await page.getByRole("button", { name: "Denmark" }).waitFor();
    const lookups = native.callsOf("resolve_host").length;
    await page.clock.setSystemTime(saved + 13 * 3_600_000);
    await page.reload();
    await page.getByText("Loading...").waitFor();
    expect(await page.getByRole("button", { name: "Denmark" }).count()).toBe(0);
    expect(native.callsOf("resolve_host")).toHaveLength(lookups);
    await run.close();
  });
});

describe("theme and floating window", () => {
  it("follows the system and the theme the user picks, and stores it", async () => {
    const native = signedIn();
    const run = await launch({ dark: false, native });
    const { page } = run;
    const background = () =>
      page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--background").trim());
    await page.getByText("Nothing selected").waitFor();
    expect(await background()).toBe("#f2f1f7");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(background).toBe("#251231");
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByText("Dark", { exact: true }).click();
    await expect.poll(background).toBe("#251231");
    await expect.poll(() => native.settings.Theme).toEqual({ value: "dark" });
    await expect.poll(() => native.callsOf("plugin:app|set_app_theme").at(-1)?.args).toEqual({ theme: "dark" });
    await page.getByText("System", { exact: true }).click();
    await expect.poll(background).toBe("#f2f1f7");
    await expect.poll(() => native.settings.Theme).toEqual({ value: "system" });
    await expect.poll(() => native.callsOf("plugin:app|set_app_theme").at(-1)?.args).toEqual({ theme: null });
    await run.close();
  });

  it("reads the floating flag from the settings file and sends changes to the shell", async () => {
    const native = signedIn();
    native.settings.FloatingWindow = { value: true };
    const run = await launch({ native });
    const { page } = run;
    await page.getByText("Nothing selected").waitFor();
    await expect.poll(() => page.locator("[data-quolm-drag-region]").count()).toBe(1);
    expect(native.emitted).toEqual([]);
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("switch", { name: "Detachable Window" }).click();
    await expect.poll(() => native.emitted).toEqual([{ event: "floating-window-changed", payload: false }]);
    await expect.poll(() => native.settings.FloatingWindow).toEqual({ value: false });
    await page.getByRole("button", { name: "Close" }).first().click();
    await page.getByText("Nothing selected").waitFor();
    expect(await page.locator("[data-quolm-drag-region]").count()).toBe(0);
    await run.close();
  });
});
