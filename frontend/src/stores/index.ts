import { createProviderApiClient, lazyHttpClient, type ProviderApiClient } from "../api/client";
import { tunnel } from "../native/commands";
import { setReachabilityReporter } from "../native/reporting";
import { createSignIn } from "../session/signIn";
import { createAccountStore, type AccountStore } from "./account";
import { createFloatingWindowStore, createPixelRatioStore, createSheetCounterStore } from "./clientState";
import { createConfigurationStore } from "./configuration";
import { createConnectionStatusStore } from "./connectionStatus";
import { createServiceConnectionStore } from "./serviceConnection";
import { createServiceStateStore } from "./serviceState";
import { createSplashStore } from "./splash";
import { createUpdateStore } from "./update";
import { createWireGuardStore } from "./wireguard";

/**
 * Builds every store of the interface once, with what each one calls. The root wires the result
 * at start-up (main.tsx); tests build a fresh set per test. The two persisted stores start reading
 * the native secret store here.
 */
export function createStores() {
  let account: AccountStore | undefined;
  const api: ProviderApiClient = createProviderApiClient(lazyHttpClient(() => account?.get().bearer_token));
  const serviceConnection = createServiceConnectionStore();
  setReachabilityReporter(serviceConnection);
  const wireguard = createWireGuardStore();
  account = createAccountStore({ api, wireguard });
  const configuration = createConfigurationStore();
  return {
    api,
    account,
    wireguard,
    signIn: createSignIn({ api, account, wireguard }),
    serviceConnection,
    connectionStatus: createConnectionStatusStore(),
    serviceState: createServiceStateStore({ tunnel }),
    update: createUpdateStore({ api }),
    splash: createSplashStore(),
    pixelRatio: createPixelRatioStore(),
    sheetCounter: createSheetCounterStore(),
    configuration,
    floatingWindow: createFloatingWindowStore(configuration),
  };
}

export type Stores = ReturnType<typeof createStores>;
