import type { ProviderApiClient } from "../api/client";
import { isDeviceLimit, type ApiIpAssignment, type DeviceLimitResult } from "../api/records";
import { generateKeypair } from "../crypto/keys";
import { errorText, MalformedAnswerError } from "../lib/errors";
import { log } from "../native/log";
import type { WireGuardStore } from "../stores/wireguard";

export const WIREGUARD_ENDPOINT_PORT = 51820;

/**
 * The system's credential store did not keep a record. `ipId` names the address assignment that
 * was registered for keys that are now lost (null when none was), so the caller can release it.
 */
export class CredentialStoreError extends Error {
  override name = "CredentialStoreError";
  constructor(
    readonly reason: string,
    readonly ipId: string | null,
  ) {
    super(reason);
  }
}

/**
 * What the user is shown when the credential store did not keep what a step made: short enough
 * for a sheet's error band; the store's own text goes to the log.
 */
export function credentialStoreText(what: "sign-in" | "sign-out" | "keys"): string {
  const subject = { "sign-in": "Your sign-in", "sign-out": "Your sign-out", keys: "This device's keys" }[what];
  return `${subject} could not be saved in the system's credential store.`;
}

/** A read that failed is not "nothing stored": what the user is told when records may be stored. */
export const CREDENTIAL_STORE_NOT_ANSWERING =
  "The system's credential store is not answering, so your saved sign-in could not be read.";

/**
 * Registers a fresh public key and stores the assignment, and waits until the credential store
 * has kept it. At the device limit, or when the provider's answer is not a usable assignment,
 * nothing is stored. When the store refuses the record the previous one is put back in memory
 * and a `CredentialStoreError` is thrown. `isCurrent` answers false once the session this run
 * belongs to has ended; the answer is then dropped so a sign-out cannot be undone by a late reply.
 */
export async function provisionWireGuardKeys(
  deps: { api: Pick<ProviderApiClient, "registerDeviceKey">; wireguard: WireGuardStore },
  token: string,
  isCurrent: () => boolean = () => true,
): Promise<void> {
  log.trace("generating wireguard keypair");
  const pair = generateKeypair();
  log.trace("Generated keypair");
  let answer: ApiIpAssignment | DeviceLimitResult;
  try {
    answer = await deps.api.registerDeviceKey(pair.publicKey, token);
  } catch (e) {
    if (!(e instanceof MalformedAnswerError)) throw e;
    log.warn(`provisionWireGuardKeys: ${e.message}; nothing stored`);
    return;
  }
  if (isDeviceLimit(answer) || !isCurrent()) return;
  const { wireguard } = deps;
  const previous = wireguard.get();
  wireguard.setConfig({
    id: answer.id,
    ipv4_address: answer.ipv4_address,
    ipv4_netmask: answer.ipv4_netmask,
    ipv6_address: answer.ipv6_address,
    ipv6_netmask: answer.ipv6_netmask,
    dns: answer.dns,
    endpoint_port: WIREGUARD_ENDPOINT_PORT,
    keys: { public_key: pair.publicKey, private_key: pair.privateKey },
  });
  try {
    await wireguard.persistence.lastWrite();
  } catch (e) {
    const reason = errorText(e);
    log.error(`provisionWireGuardKeys: the credential store did not keep the keys: ${reason}`);
    // The store still holds the previous record (a refused write changes nothing): so does memory.
    if (isCurrent()) wireguard.persistence.revert(previous);
    throw new CredentialStoreError(reason, answer.id);
  }
}

/**
 * Provisioning for a signed-in account: a registration whose keys the credential store could not
 * keep is released again at once (with the account's stored token), so that every later attempt
 * does not leave one more device behind; the failure becomes the text shown to the user.
 */
export async function provisionKeptKeys(
  deps: { api: Pick<ProviderApiClient, "registerDeviceKey" | "deleteDevices">; wireguard: WireGuardStore },
  token: string,
  isCurrent: () => boolean = () => true,
): Promise<void> {
  try {
    await provisionWireGuardKeys(deps, token, isCurrent);
  } catch (e) {
    if (!(e instanceof CredentialStoreError)) throw e;
    if (e.ipId !== null) await deps.api.deleteDevices([e.ipId]).catch(() => undefined);
    throw [credentialStoreText("keys")];
  }
}
