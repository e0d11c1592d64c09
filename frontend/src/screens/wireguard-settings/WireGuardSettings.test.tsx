// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setToastSink, type PromiseTexts } from "../../lib/toast";
import type { GetWireGuardConfigurationResponse } from "../../native/types";
import { StoresProvider } from "../../stores/context";
import { flush } from "../../test/fakeBridge";
import { hydrated, okResponse, signedInAccount, startApp, storedWireGuard, type App } from "../../test/harness";
import { DnsSheet } from "./DnsSheet";
import { WireGuardSettings } from "./WireGuardSettingsScreen";

const config: GetWireGuardConfigurationResponse = {
  public_key: "not shown",
  dns: ["10.0.0.1"],
  listen_port: null,
  persistent_keepalive: 25,
  mtu: null,
  endpoint_port: 51820,
  allow_lan: false,
};

let app: App;
let toasts: string[];

beforeEach(async () => {
  app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard({ dns: ["10.9.9.9", "fd00::9"] }) });
  await hydrated(app);
  app.bridge.on("set_wireguard_optional", () => okResponse);
  toasts = [];
  setToastSink({
    show: (kind, text) => toasts.push(`${kind}: ${text}`),
    promise: (work: Promise<unknown>, t: PromiseTexts) => {
      toasts.push(`loading: ${t.loading}`);
      work.then(
        (v) => toasts.push(`success: ${typeof t.success === "function" ? t.success(v) : t.success}`),
        () => toasts.push(`error: ${t.error}`),
      );
    },
  });
});
afterEach(cleanup);

function show(c: GetWireGuardConfigurationResponse = config) {
  render(
    <StoresProvider stores={app}>
      <WireGuardSettings config={c} />
    </StoresProvider>,
  );
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(flush);
};

describe("WireGuard settings", () => {
  it("shows the service's values and the record's public key", () => {
    show({ ...config, dns: ["1.1.1.1", "8.8.8.8"], listen_port: 51000, mtu: 1420 });
    expect(field("Public Key").value).toBe(storedWireGuard().keys.public_key);
    expect(field("DNS").value).toBe("1.1.1.1,8.8.8.8");
    expect(field("Listen Port").value).toBe("51000");
    expect(field("MTU").value).toBe("1420");
    expect(field("Keep Alive").value).toBe("25");
    expect(field("Endpoint Port").value).toBe("51820");
  });

  it("sends one request with the values and tells how it went", async () => {
    show();
    type("MTU", "1420");
    type("Endpoint Port", "");
    await click("Save");
    expect(app.bridge.callsOf("set_wireguard_optional").map((c) => c.args)).toEqual([
      {
        config: {
          dns: ["10.0.0.1"],
          allow_lan: false,
          mtu: 1420,
          listen_port: null,
          endpoint_port: 51820,
          persistent_keepalive: 25,
        },
      },
    ]);
    expect(toasts).toEqual(["loading: Applying request...", "success: Applied"]);
  });

  it("refuses an MTU of 100, then sends once it is corrected", async () => {
    show();
    type("MTU", "100");
    expect(field("MTU").value).toBe("100");
    await click("Save");
    expect(toasts).toEqual(["error: MTU needs to be between 576 and 1500"]);
    expect(app.bridge.callsOf("set_wireguard_optional")).toHaveLength(0);
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
    type("MTU", "1280");
    await click("Save");
    expect(app.bridge.callsOf("set_wireguard_optional")).toHaveLength(1);
  });

  it.each([
    ["a refusal with a message", () => ({ ...okResponse, status: false, message: "busy" }), "success: Error: busy"],
    ["a refusal without one", () => ({ ...okResponse, status: false, message: null }), "success: Applied"],
    [
      "a failed request",
      () => {
        throw "service unreachable";
      },
      "error: Failed to apply",
    ],
  ])("shows %s and frees the buttons", async (_, answer, want) => {
    app.bridge.on("set_wireguard_optional", answer);
    show();
    await click("Save");
    await act(flush);
    expect(toasts).toEqual(["loading: Applying request...", want]);
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Reset" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("keeps Save and Reset disabled while the request runs", async () => {
    let answer!: (v: unknown) => void;
    app.bridge.on("set_wireguard_optional", () => new Promise((r) => (answer = r)));
    show();
    await click("Save");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Reset" }) as HTMLButtonElement).disabled).toBe(true);
    answer(okResponse);
    await act(flush);
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("Reset asks first, then takes the record's DNS, keep-alive 25 and nothing else", async () => {
    show({ ...config, listen_port: 5, mtu: 1400, persistent_keepalive: 60, allow_lan: true });
    await click("Reset");
    await click("No");
    expect(field("MTU").value).toBe("1400");
    await click("Reset");
    await click("Yes");
    expect(toasts).toEqual(["info: Reset settings!"]);
    expect(field("DNS").value).toBe("10.9.9.9, fd00::9");
    expect(field("MTU").value).toBe("");
    expect(field("Listen Port").value).toBe("");
    expect(field("Keep Alive").value).toBe("25");
    expect(field("Endpoint Port").value).toBe("");
    expect(screen.getByRole("switch", { name: "Allow Local Network Access" }).getAttribute("aria-checked")).toBe(
      "false",
    );
    expect(app.bridge.commandNames().filter((c) => c.startsWith("set_wireguard"))).toEqual([]);
  });

  it("with no DNS entries says DNS is required", async () => {
    show({ ...config, dns: [] });
    await click("Save");
    expect(toasts).toEqual(["error: DNS is required!"]);
  });

  it("copies the public key", async () => {
    app.bridge.on("plugin:clipboard-manager|write_text", () => null);
    show();
    fireEvent.click(field("Public Key"));
    await act(flush);
    expect(app.bridge.callsOf("plugin:clipboard-manager|write_text")[0]!.args).toEqual({
      text: storedWireGuard().keys.public_key,
    });
    expect(toasts).toEqual(["success: Copied to clipboard"]);
    app.bridge.on("plugin:clipboard-manager|write_text", () => {
      throw "no clipboard";
    });
    await click("Copy public key");
    expect(toasts).toEqual(["success: Copied to clipboard", "error: Failed to copy to clipboard"]);
  });
});

describe("DNS sheet", () => {
  function sheet(value: string[], defaults: string[]) {
    const saved: string[][] = [];
    let closed = 0;
    render(
      <StoresProvider stores={app}>
        <DnsSheet open value={value} defaults={defaults} onClose={() => closed++} onSave={(e) => saved.push(e)} />
      </StoresProvider>,
    );
    return { saved, closed: () => closed };
  }
  const area = () => screen.getByLabelText("DNS servers") as HTMLTextAreaElement;

  it("counts, highlights and numbers invalid entries among the non-empty lines", async () => {
    const s = sheet(["1.1.1.1"], []);
    expect(screen.getByText("1 server")).toBeTruthy();
    fireEvent.change(area(), { target: { value: "1.1.1.1\n\n1.2.3\n" } });
    expect(screen.getByText("2 servers")).toBeTruthy();
    expect(screen.getByText("Invalid entries highlighted")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area(), { target: { value: "1.1.1.1\n\n9.9.9.9\n" } });
    await click("Save");
    expect(s.saved).toEqual([["1.1.1.1", "9.9.9.9"]]);
    expect(s.closed()).toBe(1);
  });

  it("wants at least one server", async () => {
    const s = sheet([], []);
    await click("Save");
    expect(screen.getByText("Enter at least one DNS server")).toBeTruthy();
    expect(s.saved).toEqual([]);
  });

  it("resets to the defaults, and keeps the text without any", async () => {
    sheet(["1.1.1.1"], ["10.0.0.1", "fd00::1"]);
    await click("Reset to default");
    expect(area().value).toBe("10.0.0.1\nfd00::1");
    cleanup();
    sheet(["1.1.1.1"], []);
    await click("Reset to default");
    expect(area().value).toBe("1.1.1.1");
  });

  it("drops what cannot be part of an address as it is typed", () => {
    sheet([], []);
    fireEvent.change(area(), { target: { value: "1.1.1.1, 8.8.8.8" } });
    expect(area().value).toBe("1.1.1.18.8.8.8");
  });
});
