// @vitest-environment jsdom
import "../../../test/dom";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SheetHandle } from "../../../components/SheetModal";
import { StoresProvider } from "../../../stores/context";
import { flush } from "../../../test/fakeBridge";
import { hydrated, signedInAccount, startApp, storedWireGuard, type App } from "../../../test/harness";
import { ConnectionInfoSheet } from "./ConnectionInfoSheet";
import { createConnectionInfoModel } from "./connectionInfoModel";
import { DebugSheet } from "./DebugSheet";
import { createDebugModel, type DebugDeps } from "./debugModel";
import { DevicesSheet } from "./DevicesSheet";
import { UsernameSheet } from "./UsernameSheet";

let app: App;

beforeEach(async () => {
  // The sheet library measures its content; jsdom lays nothing out.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard() });
  await hydrated(app);
});
afterEach(cleanup);

/** Renders a sheet and opens it; resolves once its opening has ended. */
async function mount(ui: (ref: React.RefObject<SheetHandle | null>) => ReactNode) {
  const ref = createRef<SheetHandle>();
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <StoresProvider stores={app}>
      <QueryClientProvider client={client}>{ui(ref)}</QueryClientProvider>
    </StoresProvider>,
  );
  act(() => ref.current!.open());
  await waitFor(() => screen.getByRole("dialog"));
  return ref;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const band = () => screen.queryByRole("alert")?.textContent ?? null;

describe("user name sheet", () => {
  it("sends the name as typed, takes it and closes", async () => {
    app.routes["PUT /users/me/username"] = () => ({ status: 200, body: {} });
    await mount((ref) => <UsernameSheet sheetRef={ref} />);
    const input = screen.getByRole("textbox", { name: "Username" }) as HTMLInputElement;
    expect(input.value).toBe("ada");
    fireEvent.change(input, { target: { value: " Ada Lovelace " } });
    fireEvent.click(button("Change"));
    await waitFor(() => expect(app.requests.at(-1)?.body).toEqual({ new_username: " Ada Lovelace " }));
    await waitFor(() => expect(app.account.get().username).toBe(" Ada Lovelace "));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Username" })).toBeNull());
  });

  it.each([
    [{ status: 422, body: { message: ["Name taken", "Once a week"] } }, "1: Name taken2: Once a week"],
    [{ status: 429, body: { message: "slow" } }, "Too many requests, try again later"],
    [{ status: 500, raw: "oops" }, "Unknown error has occurred"],
  ])("shows the provider's refusal %j and stays open", async (answer, text) => {
    app.routes["PUT /users/me/username"] = () => answer;
    await mount((ref) => <UsernameSheet sheetRef={ref} />);
    fireEvent.click(button("Change"));
    await act(flush);
    await waitFor(() => expect(band()).toBe(text));
    expect(app.account.get().username).toBe("ada");
    expect(button("Change").disabled).toBe(false);
  });

  it("renaming to the current name still sends the request", async () => {
    app.routes["PUT /users/me/username"] = () => ({ status: 200, body: {} });
    await mount((ref) => <UsernameSheet sheetRef={ref} />);
    fireEvent.click(button("Change"));
    await act(flush);
    expect(app.requests.filter((r) => r.method === "PUT")).toHaveLength(1);
  });
});

describe("devices sheet", () => {
  const devices = [
    { id: "ip-1", device_name: "laptop", ipv4_address: "10.0.0.2", keys: [] },
    { id: "ip-2", device_name: "phone", ipv4_address: "10.0.0.3", keys: [] },
    { id: "ip-3", device_name: "tablet", ipv4_address: "10.0.0.4", keys: [], block_device_deletion: true },
  ];

  beforeEach(() => {
    app.routes["GET /ips"] = () => ({ status: 200, body: { data: devices } });
  });

  it("lists the devices and removes the selected one", async () => {
    let deleted: string | null = null;
    app.routes["DELETE /ips"] = (req) => {
      deleted = req.url.search;
      return { status: 204 };
    };
    await mount((ref) => <DevicesSheet sheetRef={ref} />);
    await waitFor(() => expect(screen.getByText("phone")).toBeTruthy());
    expect(button("Remove").disabled).toBe(true);
    fireEvent.click(screen.getByText("phone"));
    expect(button("Remove 1 device").disabled).toBe(false);
    app.routes["GET /ips"] = () => ({ status: 200, body: { data: [devices[0]] } });
    fireEvent.click(button("Remove 1 device"));
    await act(flush);
    expect(decodeURIComponent(deleted!)).toBe("?ids[]=ip-2");
    // The account is read again, and the list after a short wait.
    expect(app.requests.some((r) => r.url.pathname.endsWith("/users/me"))).toBe(true);
    await waitFor(() => expect(screen.queryByText("phone")).toBeNull());
    await waitFor(() => expect(button("Remove").disabled).toBe(true));
  });

  it("shows the provider's refusal and still clears the selection and refreshes", async () => {
    app.routes["DELETE /ips"] = () => ({ status: 400, body: { message: "Device deletion is blocked" } });
    await mount((ref) => <DevicesSheet sheetRef={ref} />);
    await waitFor(() => expect(screen.getByText("phone")).toBeTruthy());
    fireEvent.click(screen.getByText("phone"));
    app.routes["GET /ips"] = () => ({ status: 200, body: { data: devices.slice(0, 2) } });
    fireEvent.click(button("Remove 1 device"));
    await waitFor(() => expect(band()).toBe("Device deletion is blocked"));
    expect(app.requests.some((r) => r.url.pathname.endsWith("/users/me"))).toBe(true);
    // Selection cleared and the list fetched again.
    await waitFor(() => expect(screen.queryByText("tablet")).toBeNull());
    expect(button("Remove").disabled).toBe(true);
  });

  it("at the device limit says so", async () => {
    app.account.setInfo(signedInAccount({ ips: { allocated: 5, available: 0 } }));
    await mount((ref) => <DevicesSheet sheetRef={ref} />);
    expect(
      screen.getByText(
        "Your account is currently at its device limit. To add a new device, please remove an existing one from the list below.",
      ),
    ).toBeTruthy();
  });

  it("a failed list shows nothing but the band-less empty message", async () => {
    app.routes["GET /ips"] = () => ({ status: 500, body: { message: "down" } });
    await mount((ref) => <DevicesSheet sheetRef={ref} />);
    await waitFor(() => expect(screen.queryByText("Loading...")).toBeNull());
    expect(button("Remove").disabled).toBe(true);
  });
});

describe("debug sheet", () => {
  const deps = (over: Partial<DebugDeps> = {}): DebugDeps => ({
    appLogDir: async () => "/logs",
    readTextLines: () => new Promise(() => undefined),
    getServiceLogs: () => new Promise(() => undefined),
    exportServiceLogs: async () => "/x",
    reveal: async () => null,
    logError: () => undefined,
    progressToast: () => undefined,
    ...over,
  });

  it.each<[string, Partial<DebugDeps>, "App" | "Service", string]>([
    ["the application log while it loads", {}, "App", "Loading..."],
    ["the service log while it loads", {}, "Service", "Reading Service logs..."],
    ["an empty application log", { readTextLines: async () => [] }, "App", "Unknown error, no message received"],
    ["a service that wrote nothing yet", { getServiceLogs: async () => [] }, "Service", "No Service logs found"],
  ])("shows %s", async (_, over, source, text) => {
    const model = createDebugModel(deps(over));
    await mount((ref) => <DebugSheet sheetRef={ref} model={model} />);
    act(() => model.open());
    if (source === "Service") fireEvent.click(screen.getByRole("tab", { name: "Service" }));
    await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
  });

  it("a service without logs cannot be exported; lines in place of the spinner when they come", async () => {
    const model = createDebugModel(deps({ readTextLines: async () => ["a", "b"], getServiceLogs: async () => [] }));
    await mount((ref) => <DebugSheet sheetRef={ref} model={model} />);
    act(() => model.open());
    await waitFor(() => expect(screen.getByText("Application logs · 2 lines")).toBeTruthy());
    expect(screen.getByText("b")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Service" }));
    await waitFor(() => expect(button("Export").disabled).toBe(true));
    expect(screen.getByText("Service logs · 0 lines")).toBeTruthy();
  });
});

describe("connection info sheet", () => {
  const figures = {
    connected: true,
    last_handshake_age_seconds: 3725,
    has_handshake: true,
    rx_bytes: 1536,
    tx_bytes: 0,
    endpoint: null,
    peer_public_key: "cGVlcg==",
  };

  it("details only while connected; endpoint and key cards only when reported", async () => {
    const model = createConnectionInfoModel({ getTunnelStats: async () => figures, logError: () => undefined });
    app.connectionStatus.settle(true);
    await mount((ref) => <ConnectionInfoSheet sheetRef={ref} model={model} />);
    act(() => model.open());
    await waitFor(() => expect(screen.getByText("1h 2m ago · stale")).toBeTruthy());
    expect(screen.getByText("Tunnel up, but the last handshake is stale.")).toBeTruthy();
    expect(screen.getByText("1.50 KB")).toBeTruthy();
    expect(screen.getByText("0 B")).toBeTruthy();
    expect(screen.getByText("Server public key")).toBeTruthy();
    expect(screen.queryByText("Server endpoint")).toBeNull();
  });

  it("says disconnected with the switch off, and shows a failed read in the band", async () => {
    const model = createConnectionInfoModel({
      getTunnelStats: () => Promise.reject("pipe closed"),
      logError: () => undefined,
    });
    await mount((ref) => <ConnectionInfoSheet sheetRef={ref} model={model} />);
    act(() => model.open());
    await waitFor(() => expect(band()).toBe("Couldn't read connection info."));
    expect(screen.getByText("Disconnected")).toBeTruthy();
    expect(screen.getByText("No active WireGuard tunnel.")).toBeTruthy();
    expect(screen.queryByText("Last handshake")).toBeNull();
  });
});
