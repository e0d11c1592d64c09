import type { ProviderApiClient } from "../api/client";
import { log } from "../native/log";
import type { AccountInformation } from "../native/types";
import type { AccountStore } from "../stores/account";
import type { WireGuardStore } from "../stores/wireguard";
import { provisionWireGuardKeys } from "./provision";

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

  async function run(username: string, password: string): Promise<void> {
    log.trace("Sign in attempt");
    const { api, account } = deps;
    const epoch = account.epoch();
    const { data: token } = await api.createToken(username, password);
    await provisionWireGuardKeys(deps, token.key, () => account.epoch() === epoch);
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
    account.setInfo(info);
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
