import type { ProviderApiClient } from "../api/client";
import { errorText } from "../lib/errors";
import { logoutCleanup } from "../native/commands";
import { log } from "../native/log";
import type { AccountInformation } from "../native/types";
import type { AccountStore } from "../stores/account";
import type { CredentialNoticeStore } from "../stores/credentialNotice";
import type { WireGuardStore } from "../stores/wireguard";
import {
  CREDENTIAL_STORE_NOT_ANSWERING,
  CredentialStoreError,
  credentialStoreText,
  provisionWireGuardKeys,
} from "./provision";

export interface SignInDeps {
  api: Pick<ProviderApiClient, "createToken" | "fetchUser" | "registerDeviceKey">;
  account: AccountStore;
  wireguard: WireGuardStore;
  notice: Pick<CredentialNoticeStore, "clear">;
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

  /**
   * Records the start could not read may be stored all the same (a signed-in account, a device
   * registered for it): they are read again before anything is registered over them. True when
   * a stored sign-in answered, which then stands instead of a new one.
   */
  async function storedSignIn(): Promise<boolean> {
    const { account, wireguard } = deps;
    const unread = account.persistence.readFailure() ?? wireguard.persistence.readFailure();
    try {
      await Promise.all([account.persistence.readAgain(), wireguard.persistence.readAgain()]);
    } catch (e) {
      log.error(`Sign in: the stored records could not be read: ${errorText(e)}`);
      throw [CREDENTIAL_STORE_NOT_ANSWERING];
    }
    // The store answers again: what the welcome screen said of it no longer holds.
    if (unread !== null) deps.notice.clear();
    if (!account.isAuthenticated()) return false;
    log.warn("Sign in: the credential store answered with a stored sign-in; it stands");
    void account.fetch();
    return true;
  }

  async function run(username: string, password: string): Promise<void> {
    log.trace("Sign in attempt");
    const { api, account, wireguard } = deps;
    if (await storedSignIn()) return;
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
    try {
      // Shown only once kept: the sign-in sheet stays to tell the user when it is not.
      await account.keepInfo(info);
      deps.notice.clear();
    } catch (e) {
      // The store keeps what it held before (whatever an earlier run stored stays for the next
      // start); only the record of this attempt's own registration goes.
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
