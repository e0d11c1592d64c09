import { createProviderApiClient, lazyHttpClient, type ProviderApiClient } from "../api/client";
import { tunnel } from "../native/commands";
import { setReachabilityReporter } from "../native/reporting";
import { CREDENTIAL_STORE_NOT_ANSWERING } from "../session/provision";
import { createSignIn } from "../session/signIn";
import { createAccountStore, type AccountStore } from "./account";
import { createFloatingWindowStore, createPixelRatioStore, createSheetCounterStore } from "./clientState";
import { createConfigurationStore } from "./configuration";
import { createConnectionStatusStore } from "./connectionStatus";
import { createCredentialNoticeStore } from "./credentialNotice";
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
  const credentialNotice = createCredentialNoticeStore();
  // A read that failed is no "nothing stored": signed out as the store could not tell, and said so.
  const { persistence } = account;
  persistence.onFinishHydration(() => {
    if (persistence.readFailure() !== null) credentialNotice.show(CREDENTIAL_STORE_NOT_ANSWERING);
  });
  return {
    api,
    account,
    wireguard,
    credentialNotice,
    signIn: createSignIn({ api, account, wireguard, notice: credentialNotice }),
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
