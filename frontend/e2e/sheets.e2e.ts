// The settings menu's four sheets end to end, each with its happy path and a failure.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launch,
  openMenu,
  Reject,
  ScriptedNative,
  signedIn,
  startBrowser,
  stopBrowser,
  storedWireGuard,
} from "./harness";

beforeAll(startBrowser);
afterAll(stopBrowser);

const LOG_DIR = "/home/ada/.local/share/com.halvorn.QuolmVPN/logs";

/** Signed in, with the application's log folder and the file manager on the native side. */
function withFolders(devices?: unknown[]) {
  const native = signedIn({ devices });
  native.on("plugin:path|resolve_directory", (a) => (a.directory === "AppLog" ? LOG_DIR : new Reject("unknown")));
  native.on("plugin:opener|reveal_item_in_dir", () => null);
  return native;
}

/** A file-system line reader over the given lines (or a failure to open). */
function logFile(native: ScriptedNative, lines: string[] | Reject) {
  let rid = 900;
  const open = new Map<number, string[]>();
  native.on("plugin:fs|read_text_file_lines", (a) => {
    if (lines instanceof Reject) throw lines;
    expect(a.path).toBe(`${LOG_DIR}/QuolmVPN.log`);
    open.set(++rid, [...lines]);
    return rid;
  });
  native.on("plugin:fs|read_text_file_lines_next", (a) => {
    const rest = open.get(a.rid as number)!;
    const chunk = rest.splice(0, 256);
    return { lines: chunk, done: rest.length === 0 };
  });
}

const sheet = (page: Page, name: string) => page.getByRole("dialog", { name });

describe.each([false, true])("sheets (dark %s)", (dark) => {
  it("debug: newest application lines, the service log and its export; missing files", async () => {
    const native = withFolders();
    logFile(
      native,
      Array.from({ length: 1200 }, (_, i) => `[2026-12-17][04:00:00][INFO][app] line ${i + 1}`),
    );
    native.on("get_service_logs", () => ["service newest", "service older"]);
    let exported: () => unknown = () => "/tmp/quolm-service-export.log";
    native.on("export_service_logs", () => exported());
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "Debug" }).click();
    await sheet(page, "Debug").getByText("Application logs · 500 lines").waitFor();
    await page.getByText("line 1200", { exact: false }).first().waitFor();
    await run.shot("debug-sheet");
    await page.getByRole("tab", { name: "Service" }).click();
    await page.getByText("Service logs · 2 lines").waitFor();
    await page.getByText("service newest").waitFor();
    // The export's toasts stay while the flow looks at them.
    await run.hold();
    await page.getByRole("button", { name: "Export" }).click();
    await run.see(page.getByText("Service logs exported"));
    await expect
      .poll(() => native.callsOf("plugin:opener|reveal_item_in_dir").map((c) => c.args.path))
      .toEqual(["/tmp/quolm-service-export.log"]);
    await run.shot("debug-sheet-service");
    exported = () => {
      throw new Reject("copy failed");
    };
    await page.getByRole("button", { name: "Export" }).click();
    await run.see(page.getByText("Failed to export Service logs"));
    await run.release();
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet(page, "Debug").count()).toBe(0);

    // No log file yet, and a service that cannot be read.
    logFile(
      native,
      new Reject(
        `failed to open file at path: ${LOG_DIR}/QuolmVPN.log with error: No such file or directory (os error 2)`,
      ),
    );
    native.on("get_service_logs", () => {
      throw new Reject("service unreachable");
    });
    await page.getByRole("button", { name: "Debug" }).click();
    await page.getByRole("tab", { name: "App" }).click();
    await page.getByText("QuolmVPN.log: No such file or directory").waitFor();
    await page.getByText("Unknown error, no message received").waitFor();
    expect(await page.getByRole("button", { name: "Show file" }).isDisabled()).toBe(true);
    await run.shot("debug-sheet-missing");
    await page.getByRole("tab", { name: "Service" }).click();
    await page.getByText("Failed to read Service logs: service unreachable").waitFor();
    expect(await page.getByRole("button", { name: "Export" }).isDisabled()).toBe(false);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("connection info: figures every 2 s while open, none after closing, and a failed read", async () => {
    const native = withFolders();
    let stats: () => unknown = () => ({
      connected: true,
      last_handshake_age_seconds: 61,
      has_handshake: true,
      rx_bytes: 1536,
      tx_bytes: 1_073_741_824,
      endpoint: "198.51.100.7:51820",
      peer_public_key: "c2VydmVyLXB1YmxpYy1rZXk=",
    });
    native.on("get_tunnel_stats", () => stats());
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await native.fire("wireguard-info", { status: true });
    await page.getByRole("button", { name: "Connection Info" }).click();
    await page.getByText("1 min 1s ago").waitFor();
    await page.getByText("1.50 KB").waitFor();
    await page.getByText("1.00 GB").waitFor();
    await page.getByText("Tunnel is up and healthy.").waitFor();
    // From here the sheet's reads come only when the flow lets page time pass.
    await run.hold();
    await run.shot("connection-info-sheet");
    const reads = native.callsOf("get_tunnel_stats").length;
    await page.clock.runFor(2_100);
    await expect.poll(() => native.callsOf("get_tunnel_stats").length).toBeGreaterThan(reads);

    // A stale handshake, then a failed read that keeps the last figures.
    stats = () => ({
      connected: true,
      last_handshake_age_seconds: 181,
      has_handshake: true,
      rx_bytes: 0,
      tx_bytes: 0,
      endpoint: null,
      peer_public_key: null,
    });
    await page.clock.runFor(2_000);
    await page.getByText("3 min 1s ago · stale").waitFor();
    await page.getByText("Tunnel up, but the last handshake is stale.").waitFor();
    stats = () => {
      throw new Reject("pipe closed");
    };
    await page.clock.runFor(2_000);
    await page.getByText("Couldn't read connection info.").waitFor();
    await page.getByText("3 min 1s ago · stale").waitFor();
    await run.shot("connection-info-error");

    await page.getByRole("button", { name: "Back" }).click();
    // The sheet slides away in page time; a read due meanwhile lands before the count below.
    await page.clock.runFor(1_000);
    await expect.poll(() => sheet(page, "Connection Info").count()).toBe(0);
    const closed = native.callsOf("get_tunnel_stats").length;
    await page.clock.runFor(10_000);
    expect(native.callsOf("get_tunnel_stats").length).toBe(closed);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("devices: removal, and the provider's refusal to delete a blocked device", async () => {
    const record = storedWireGuard();
    const devices = [
      { id: "ip-1", device_name: "laptop", ipv4_address: "10.8.0.2", keys: [{ key: record.keys.public_key }] },
      { id: "ip-2", device_name: "phone", ipv4_address: "10.8.0.3", keys: [{ key: "cGhvbmU=" }] },
      { id: "ip-3", device_name: "tablet", ipv4_address: "10.8.0.4", keys: [{ key: "dGFibGV0" }] },
    ];
    const native = withFolders(devices);
    const deleted: string[] = [];
    native.routes["DELETE /ips"] = ({ url }) => {
      const ids = url.searchParams.getAll("ids[]");
      if (ids.includes("ip-3")) return { status: 400, body: { message: "This device cannot be deleted" } };
      deleted.push(...ids);
      return { status: 204 };
    };
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "Devices" }).click();
    await page.getByText("Manage devices associated with the account.").waitFor();
    await page.getByText("phone").waitFor();
    expect(await page.getByRole("button", { name: /laptop/ }).isDisabled()).toBe(true);
    await page.getByText("phone").click();
    await run.shot("devices-sheet");
    await page.getByRole("button", { name: "Remove 1 device" }).click();
    await expect.poll(() => deleted).toEqual(["ip-2"]);
    await expect.poll(() => page.getByRole("button", { name: "Remove", exact: true }).isDisabled()).toBe(true);

    await page.getByText("tablet").click();
    await page.getByRole("button", { name: "Remove 1 device" }).click();
    await page.getByText("This device cannot be deleted").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Remove", exact: true }).isDisabled()).toBe(true);
    await run.shot("devices-sheet-refused");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("user name: rename, and the provider's refusal", async () => {
    const native = withFolders();
    let rename: (body: unknown) => { status: number; body?: unknown } = () => ({ status: 200, body: {} });
    native.routes["PUT /users/me/username"] = ({ body }) => rename(body);
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "Username" }).click();
    const input = sheet(page, "Username").getByRole("textbox", { name: "Username" });
    expect(await input.inputValue()).toBe("ada");
    rename = () => ({
      status: 422,
      body: { message: ["Username can only be changed once a week", "Username is taken"] },
    });
    await input.fill("lovelace");
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await page.getByText("1: Username can only be changed once a week").waitFor();
    await page.getByText("2: Username is taken").waitFor();
    await run.shot("username-sheet-refused");
    rename = (body) => {
      expect(body).toEqual({ new_username: "lovelace" });
      return { status: 200, body: {} };
    };
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await expect.poll(() => sheet(page, "Username").count()).toBe(0);
    await expect.poll(() => (native.secrets.get("account") as { username: string }).username).toBe("lovelace");
    await page.getByRole("button", { name: "Username" }).click();
    await run.shot("username-sheet");
    expect(run.errors).toEqual([]);
    await run.close();
  });
});
