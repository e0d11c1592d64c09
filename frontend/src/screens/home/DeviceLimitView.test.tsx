// @vitest-environment jsdom
import "../../test/dom";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createStores } from "../../stores";
import { StoresProvider } from "../../stores/context";
import { TIMED_OUT } from "../../test/fakeBridge";
import { waitForHydration } from "../../stores/persist";
import { PUBLIC_KEY, signedInAccount, startApp, storedWireGuard } from "../../test/harness";
import { DeviceLimitView } from "./HomeScreen";

afterEach(cleanup);

describe("device-limit view over a WireGuard record the start could not read", () => {
  it.each([
    ["answers with this device's record", true, null],
    [
      "is still silent",
      false,
      "The system's credential store is not answering, so your saved sign-in could not be read.",
    ],
  ])(
    "removes nothing and registers nothing when the store %s",
    async (_n, answers, shown) => {
      const app = await startApp({
        account: signedInAccount({ ips: { allocated: 2, available: 0 } }),
        wireguard: storedWireGuard(),
      });
      app.routes["GET /ips"] = () => ({
        status: 200,
        body: {
          data: [
            {
              id: "ip-1",
              device_name: "this one",
              ipv4_address: storedWireGuard().ipv4_address,
              keys: [{ key: PUBLIC_KEY }],
            },
            { id: "ip-2", device_name: "phone", ipv4_address: "10.0.0.3", keys: [] },
          ],
        },
      });
      app.bridge.on("get_wireguard_secret", () => {
        throw TIMED_OUT;
      });
      const stores = createStores();
      await waitForHydration(stores.wireguard.persistence, 60_000);
      expect(stores.wireguard.get()).toBeUndefined();
      if (answers) app.bridge.on("get_wireguard_secret", () => app.secrets.get("wireguard"));

      render(
        <StoresProvider stores={stores}>
          <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
            <DeviceLimitView />
          </QueryClientProvider>
        </StoresProvider>,
      );
      // Unread, the record names no device as this one: the user may pick it.
      fireEvent.click(await screen.findByText("this one"));
      fireEvent.click(screen.getByRole("button", { name: "Remove 1 device" }));
      await waitFor(() => expect(app.bridge.callsOf("get_wireguard_secret").length).toBeGreaterThan(2));
      if (shown) await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(shown));
      else await waitFor(() => expect(stores.wireguard.get()).toEqual(storedWireGuard()));
      const sent = app.requests.map((r) => r.method);
      expect(sent).not.toContain("DELETE");
      expect(sent).not.toContain("POST");
    },
    20_000,
  );
});
