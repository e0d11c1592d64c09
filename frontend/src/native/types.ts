// Records exchanged with the native side, in their JSON forms (snake_case keys).

export interface IpsSlice {
  allocated: number;
  available: number;
}

export interface AccountInformation {
  username: string;
  id?: string | null;
  device_name: string;
  bearer_token?: string | null;
  account_created_at: number;
  account_expires_at: number;
  ips: IpsSlice;
  is_active: boolean;
}

export interface KeySlice {
  public_key: string;
  private_key: string;
}

export interface SelectedLocation {
  country: string;
  city: string;
}

export interface WireGuardDefaultConfig {
  id: string;
  ipv4_address: string;
  ipv4_netmask: number;
  ipv6_address: string;
  ipv6_netmask: number;
  endpoint_port: number;
  dns: string[];
  keys: KeySlice;
  selected_location?: SelectedLocation | null;
}

export interface Response {
  status: boolean;
  message: string | null;
  heartbeat: boolean;
  kill_switch: boolean | null;
}

export interface Toggle {
  enabled: boolean;
}

export interface KeyPair {
  public_key: string;
  private_key: string;
}

export interface LocationInfo {
  name: string;
  location: string;
}

export interface WireGuardConfiguration {
  endpoint: string;
  addresses: string[];
  keypair: KeyPair;
  dns: string[];
  location: LocationInfo;
}

export interface OptionalConfiguration {
  dns: string[];
  listen_port: number | null;
  persistent_keepalive: number | null;
  mtu: number | null;
  endpoint_port: number | null;
  allow_lan: boolean | null;
}

export interface UpdateConfigPrivateKeyRequest {
  private_key: string;
  ipv4: string;
  ipv6: string;
}

export interface TunnelStats {
  connected: boolean;
  last_handshake_age_seconds: number;
  has_handshake: boolean;
  rx_bytes: number;
  tx_bytes: number;
  endpoint: string | null;
  peer_public_key: string | null;
}

export interface WireGuardInitialState {
  kill_switch: boolean;
  auto_restart: boolean | null;
}

export interface GetWireGuardConfigurationResponse {
  public_key: string;
  dns: string[];
  listen_port: number | null;
  persistent_keepalive: number | null;
  mtu: number | null;
  endpoint_port: number | null;
  allow_lan: boolean;
}

export interface WireGuardConfigurationResponse {
  config: GetWireGuardConfigurationResponse | null;
}

export interface WireguardInfoPayload {
  status: boolean;
}

export interface WireguardErrorPayload {
  command: string;
  message: string;
}

// HTTP bridge records.

export interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
  connectTimeout: number;
}

export interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}
