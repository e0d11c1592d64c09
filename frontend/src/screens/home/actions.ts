import type { tunnel } from "../../native/commands";
import type { AccountInformation, SelectedLocation, WireGuardDefaultConfig } from "../../native/types";
import type { ConnectionStatusStore } from "../../stores/connectionStatus";
import type { LocationCity } from "./locations";

export interface ConnectDeps {
  connectionStatus: Pick<ConnectionStatusStore, "beginLoading" | "setLoading" | "fail">;
  wireguard: {
    get(): WireGuardDefaultConfig | undefined;
    setSelectedLocation(location: SelectedLocation): void;
  };
  tunnel: Pick<typeof tunnel, "activateNetworkExtension" | "setStatus" | "setConfiguration">;
  toastError(message: string): void;
}

/** The switch: turning on first activates the VPN extension; the tunnel's event settles it. */
export async function switchTunnel(d: ConnectDeps, next: boolean): Promise<void> {
  d.connectionStatus.beginLoading(next);
  if (next) {
    try {
      await d.tunnel.activateNetworkExtension();
    } catch {
      d.toastError("Failed to activate the VPN extension.");
      d.connectionStatus.setLoading(false);
      return;
    }
  }
  d.tunnel.setStatus(next).catch(() => d.connectionStatus.setLoading(false));
}

/** Connects to a picked city with this device's record; the pick is kept once the service took it. */
export function pickLocation(d: ConnectDeps, city: LocationCity, country: string): void {
  const rec = d.wireguard.get();
  if (!rec) return;
  d.connectionStatus.beginLoading(true);
  d.tunnel
    .setConfiguration({
      endpoint: `${city.pool}:${rec.endpoint_port}`,
      addresses: [`${rec.ipv4_address}/${rec.ipv4_netmask}`, `${rec.ipv6_address}/${rec.ipv6_netmask}`],
      keypair: { public_key: city.pubkey, private_key: rec.keys.private_key },
      dns: rec.dns,
      location: { name: city.name, location: city.city },
    })
    .then(
      () => d.wireguard.setSelectedLocation({ country, city: city.city }),
      (e: unknown) => {
        console.error("set_wireguard_configuration:", e);
        d.connectionStatus.fail();
      },
    );
}

export interface RemoveDeps {
  api: { deleteDevices(ids: string[]): Promise<unknown> };
  account: { get(): AccountInformation };
  wireguard: { get(): WireGuardDefaultConfig | undefined };
  provisionKeptKeys(token: string): Promise<unknown>;
  tunnel: Pick<typeof tunnel, "updateConfiguration">;
}

/**
 * At the device limit: removes the devices, then gives this device the keys the freed places
 * allow and hands the service the record's new addresses.
 */
export async function removeDevices(d: RemoveDeps, ids: string[]): Promise<void> {
  if (ids.length === 0) return;
  await d.api.deleteDevices(ids);
  const token = d.account.get().bearer_token;
  if (token) await d.provisionKeptKeys(token);
  const record = d.wireguard.get();
  if (record) {
    await d.tunnel.updateConfiguration({
      private_key: record.keys.private_key,
      ipv4: `${record.ipv4_address}/${record.ipv4_netmask}`,
      ipv6: `${record.ipv6_address}/${record.ipv6_netmask}`,
    });
  }
}
