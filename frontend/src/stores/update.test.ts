import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compareVersions } from "../lib/version";
import { flush } from "../test/fakeBridge";
import { startApp, type App } from "../test/harness";

describe("version comparison", () => {
  it.each([
    ["3.2.0", "3.10.0", -1],
    ["3.2", "3.2.0", 0],
    ["3.2.0-beta", "3.2.0", 0],
    ["3.2.1", "3.2.0", 1],
    ["4", "3.99.99", 1],
    ["x.y", "0.0", 0],
    ["", "0", 0],
  ])("%s against %s", (a, b, r) => {
    expect(compareVersions(a, b)).toBe(r);
  });
});

describe("update check", () => {
  let app: App;
  const get = () => app.update.store.getState();
  const apps = (windows: unknown) => () => ({ status: 200, body: { data: { windows, macos: { version: "9.9.9" } } } });

  beforeEach(async () => {
    app = await startApp();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    app.update.stopPeriodicCheck();
    vi.useRealTimers();
  });

  it("offers a newer version for this platform without the bearer token", async () => {
    app.routes["GET /apps"] = apps({
      version: "3.10.0",
      url: "https://quolmvpn.example/dl",
      name: "QuolmVPN",
      min_os_version: "10",
    });
    await app.update.checkForUpdates();
    expect(get()).toEqual({
      currentVersion: "3.2.0",
      isUpdateAvailable: true,
      latestVersion: "3.10.0",
      platformInfo: { version: "3.10.0", url: "https://quolmvpn.example/dl", name: "QuolmVPN", min_os_version: "10" },
    });
    expect(app.requests[0]!.header("Authorization")).toBeUndefined();
  });

  it("clears an offer when the provider's version is not newer", async () => {
    app.routes["GET /apps"] = apps({ version: "3.10.0", url: "u", name: "n", min_os_version: "m" });
    await app.update.checkForUpdates();
    app.routes["GET /apps"] = apps({ version: "3.1.9", url: "u", name: "n", min_os_version: "m" });
    await app.update.checkForUpdates();
    expect(get()).toMatchObject({ isUpdateAvailable: false, latestVersion: "3.1.9", platformInfo: null });
  });

  it.each([
    ["an error status", () => ({ status: 500 })],
    ["no entry for the platform", () => ({ status: 200, body: { data: { macos: { version: "9" } } } })],
    ["an entry without a version", apps({ url: "u" })],
    ["a body that is not an envelope", () => ({ status: 200, body: ["3.9.9"] })],
  ])("leaves the store as it was on %s", async (_n, answer) => {
    app.routes["GET /apps"] = apps({ version: "3.10.0", url: "u", name: "n", min_os_version: "m" });
    await app.update.checkForUpdates();
    const before = get();
    app.routes["GET /apps"] = answer;
    await app.update.checkForUpdates();
    expect(get()).toEqual(before);
  });

  it("sends nothing on a platform other than Windows and macOS", async () => {
    app.bridge.platform = "linux";
    await app.update.checkForUpdates();
    expect(app.requests).toHaveLength(0);
    expect(get().currentVersion).toBe("0.0.0");
  });

  it("hides a dismissed offer until a later check finds it again", async () => {
    vi.useFakeTimers();
    app.routes["GET /apps"] = apps({ version: "3.10.0", url: "u", name: "n", min_os_version: "m" });
    app.update.startPeriodicCheck();
    await flush(200);
    expect(get().isUpdateAvailable).toBe(true);
    app.update.dismissUpdate();
    expect(get()).toMatchObject({ isUpdateAvailable: false, platformInfo: null, latestVersion: "3.10.0" });
    await vi.advanceTimersByTimeAsync(86_399_999);
    expect(get().isUpdateAvailable).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await flush(200);
    expect(get().isUpdateAvailable).toBe(true);
    expect(app.requests).toHaveLength(2);
  });
});
