// The page side of the host contract test (tests/host/interface_contract_gui_test.cpp): the
// interface's own bridge client, event subscriptions and stores, built by Vite and run in the real
// web view. It reports what reached the stores through the application command "done".
import { invoke, listen } from "../native/bridge";
import { tunnel } from "../native/commands";
import { subscribeTunnelEvents } from "../session/nativeEvents";
import { createStores } from "../stores";

const WAIT_MS = 3_000;

/** Resolves once `check` holds, or after a bound (the test then reports what it saw). */
function until(check: () => boolean): Promise<void> {
  const end = Date.now() + WAIT_MS;
  return new Promise((resolve) => {
    const poll = () => (check() || Date.now() > end ? resolve() : setTimeout(poll, 5));
    poll();
  });
}

async function run(): Promise<Record<string, unknown>> {
  const stores = createStores();
  const serviceConnectionStore = stores.serviceConnection.store;
  const connectionStatusStore = stores.connectionStatus.store;
  await subscribeTunnelEvents(stores);
  const raw: unknown[] = [];
  const unlisten = await listen("service-reachable", (payload) => raw.push(payload));
  const before = {
    reachability: serviceConnectionStore.getState().status,
    tunnel: connectionStatusStore.getState().status,
  };
  // Native emits "service-reachable" true and "wireguard-info" {status: true}.
  await invoke("contract_emit");
  await until(() => connectionStatusStore.getState().status && raw.length > 0);
  unlisten();
  const after = {
    reachability: serviceConnectionStore.getState().status,
    tunnel: connectionStatusStore.getState().status,
  };
  const configuration = await tunnel.getConfiguration();
  const rejection = await invoke("fail_with", { text: "refused by the service" }).then(
    () => null,
    (e: unknown) => e,
  );
  return { before, after, raw, configuration, rejection };
}

run().then(
  (result) => invoke("done", { result }),
  (e: unknown) => invoke("done", { result: { error: String(e) } }),
);
