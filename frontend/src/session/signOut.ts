import { runInOrder } from "../lib/helpers";
import { log } from "../native/log";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";

export interface SignOutDeps {
  account: { get(): AccountInformation; reset(): unknown };
  wireguard: { get(): WireGuardDefaultConfig | undefined; reset(): unknown };
  tunnel: { setKillSwitch(status: boolean): Promise<unknown>; removeAllConfig(): Promise<unknown> };
  logoutCleanup(token: string, ipId: string | null): Promise<unknown>;
  /** Drops every cached provider answer of the signed-in account. */
  clearQueries(): void;
  hideSplash(): void;
  /** Back to "/", replacing the current history entry. */
  goHome(): void;
}

function ignoring(step: () => unknown): void {
  try {
    const r = step();
    if (r instanceof Promise) r.catch(() => undefined);
  } catch {
    // the interface ends signed out whatever a step does
  }
}

/**
 * Signs out in the interface at once; the native clean-up (kill switch off, address and token
 * released at the provider) and the service's own steps run on without being waited for.
 */
export function signOut(d: SignOutDeps): void {
  log.trace("Logging out...");
  const ipId = d.wireguard.get()?.id ?? null;
  const token = d.account.get().bearer_token;
  if (token) ignoring(() => d.logoutCleanup(token, ipId));
  void runInOrder([() => d.tunnel.setKillSwitch(false), () => d.tunnel.removeAllConfig()]);
  ignoring(() => d.account.reset());
  ignoring(() => d.wireguard.reset());
  ignoring(() => d.clearQueries());
  ignoring(() => d.hideSplash());
  d.goHome();
}
