import type { ProviderApiClient } from "../api/client";
import { isDeviceLimit } from "../api/records";
import { generateKeypair } from "../crypto/keys";
import { log } from "../native/log";
import type { WireGuardStore } from "../stores/wireguard";

export const WIREGUARD_ENDPOINT_PORT = 51820;

/**
 * Registers a fresh public key and stores the assignment. At the device limit nothing is stored.
 * `isCurrent` answers false once the session this run belongs to has ended; the answer is then
 * dropped so a sign-out cannot be undone by a late reply.
 */
export async function provisionWireGuardKeys(
  deps: { api: Pick<ProviderApiClient, "registerDeviceKey">; wireguard: WireGuardStore },
  token: string,
  isCurrent: () => boolean = () => true,
): Promise<void> {
  log.trace("generating wireguard keypair");
  const pair = generateKeypair();
  log.trace("Generated keypair");
  const answer = await deps.api.registerDeviceKey(pair.publicKey, token);
  if (isDeviceLimit(answer) || !isCurrent()) return;
  deps.wireguard.setConfig({
    id: answer.id,
    ipv4_address: answer.ipv4_address,
    ipv4_netmask: answer.ipv4_netmask,
    ipv6_address: answer.ipv6_address,
    ipv6_netmask: answer.ipv6_netmask,
    dns: answer.dns,
    endpoint_port: WIREGUARD_ENDPOINT_PORT,
    keys: { public_key: pair.publicKey, private_key: pair.privateKey },
  });
}
