import type { ProviderApiClient } from "../api/client";
import { errorText } from "../lib/errors";
import { logoutCleanup } from "../native/commands";
import { log } from "../native/log";
import type { AccountInformation } from "../native/types";
import type { AccountStore } from "../stores/account";
import type { WireGuardStore } from "../stores/wireguard";
import { CredentialStoreError, credentialStoreText, provisionWireGuardKeys } from "./provision";

export interface SignInDeps {
  api: Pick<ProviderApiClient, "createToken" | "fetchUser" | "registerDeviceKey">;
  account: AccountStore;
  wireguard: WireGuardStore;
}

/**
 * The sign-in sequence: creates a token, provisions keys and stores the account. A second call
 * while one runs joins it, so a double click creates one token and registers one device.
 */
export function createSignIn(deps: SignInDeps) {
  let inFlight: Promise<void> | null = null;

  /**
   * The credential store did not keep what this attempt made: nothing of it stays. The
   * provider's side goes the way of a sign-out (address released, token revoked; not awaited,
   * like a sign-out), the kept parts of the attempt are taken back, and the user is told.
   */
  function abandon(token: string, ipId: string | null, reason: string): never {
    log.error(`Sign in not kept by the credential store: ${reason}`);
    logoutCleanup(token, ipId).catch((e: unknown) => log.error(`Sign in clean-up failed: ${errorText(e)}`));
    throw [credentialStoreText("sign-in")];
  }

  async function run(username: string, password: string): Promise<void> {
    log.trace("Sign in attempt");
    const { api, account, wireguard } = deps;
    const epoch = account.epoch();
    const { data: token } = await api.createToken(username, password);
    const before = wireguard.get();
    try {
      await provisionWireGuardKeys(deps, token.key, () => account.epoch() === epoch);
    } catch (e) {
      if (e instanceof CredentialStoreError) abandon(token.key, e.ipId, e.reason);
      throw e;
    }
    const { data: user } = await api.fetchUser(token.key);
    const info: AccountInformation = {
      username: user.username,
      id: token.id,
      device_name: token.device_name ? token.device_name : token.id,
      bearer_token: token.key,
      account_created_at: user.created_at,
      account_expires_at: user.expires_at,
      ips: { allocated: user.ips.allocated, available: user.ips.available },
      is_active: user.is_active,
    };
    const signedOut = account.get();
    account.setInfo(info);
    try {
      await account.persistence.lastWrite();
    } catch (e) {
      // Signed in for this run only, the next start would show the welcome screen again. The
      // store keeps what it held before (whatever an earlier run stored stays for the next start);
      // only the record of this attempt's own registration goes.
      account.persistence.revert(signedOut);
      const made = wireguard.get() !== before ? wireguard.get() : undefined;
      if (made) wireguard.reset();
      abandon(token.key, made?.id ?? null, errorText(e));
    }
  }

  return function signIn(username: string, password: string): Promise<void> {
    if (username === "" || password === "") {
      return Promise.reject(new Error("user name and password are required"));
    }
    if (inFlight) return inFlight;
    inFlight = run(username, password).finally(() => {
      inFlight = null;
    });
    return inFlight;
  };
}
