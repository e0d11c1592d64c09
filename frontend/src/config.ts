// Build-time settings. The native side is built with the same values.

/** The provider's API (HTTPS, base path "/v3", no trailing slash). */
export const API_BASE_URL: string = import.meta.env.VITE_QUOLM_API_BASE_URL ?? "https://api.quolmvpn.example/v3";

/** Connect time-out handed to the HTTP bridge with every provider request. */
export const API_CONNECT_TIMEOUT_MS = 6_000;

/** Limit on a whole provider exchange (send and body), so no screen waits for ever. */
export const API_EXCHANGE_TIMEOUT_MS = 30_000;

/** The application's own version as built into the program. */
export const BUILT_IN_VERSION = "3.2.0";

/** The provider's pages that the expired screen opens (within the window's opener scope). */
export const PRIVACY_POLICY_URL: string = import.meta.env.VITE_QUOLM_PRIVACY_URL ?? "https://quolmvpn.com/privacy";
export const TERMS_OF_USE_URL: string = import.meta.env.VITE_QUOLM_TERMS_URL ?? "https://quolmvpn.com/legal/eula";
export const ACCOUNT_MANAGEMENT_URL: string = import.meta.env.VITE_QUOLM_ACCOUNT_URL ?? "https://account.quolmvpn.com/";
