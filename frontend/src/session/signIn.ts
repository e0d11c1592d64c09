import { providerApi } from "../api/client";
import { log } from "../native/log";
import type { AccountInformation } from "../native/types";
import { account } from "../stores/account";
import { provisionWireGuardKeys } from "./provision";

let inFlight: Promise<void> | null = null;

/**
 * Creates a token, provisions keys and stores the account. A second call while one runs joins it,
 * so a double click creates one token and registers one device.
 */
export function signIn(username: string, password: string): Promise<void> {
  if (username === "" || password === "") {
    return Promise.reject(new Error("user name and password are required"));
  }
  if (inFlight) return inFlight;
  inFlight = run(username, password).finally(() => {
    inFlight = null;
  });
  return inFlight;
}

async function run(username: string, password: string): Promise<void> {
  log.trace("Sign in attempt");
  const epoch = account.epoch();
  const { data: token } = await providerApi.createToken(username, password);
  await provisionWireGuardKeys(token.key, () => account.epoch() === epoch);
  const { data: user } = await providerApi.fetchUser(token.key);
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
