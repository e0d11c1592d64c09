import { errorText } from "../lib/errors";
import { runInOrder } from "../lib/helpers";
import { log } from "../native/log";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import { credentialStoreText } from "./provision";

export interface SignOutDeps {
  /** `reset` settles once the credential store holds the signed-out record. */
  account: { get(): AccountInformation; reset(): Promise<unknown> };
  /** `reset` settles once the credential store holds no record. */
  wireguard: { get(): WireGuardDefaultConfig | undefined; reset(): Promise<unknown> };
  /** The welcome screen's word on the credential store. */
  credentialNotice: { show(text: string): void };
  tunnel: { setKillSwitch(status: boolean): Promise<unknown>; removeAllConfig(): Promise<unknown> };
  logoutCleanup(token: string, ipId: string | null): Promise<unknown>;
  /** Drops every cached provider answer of the signed-in account. */
  clearQueries(): void;
  hideSplash(): void;
  /** Back to "/", replacing the current history entry. */
  goHome(): void;
}

/** Runs a step whatever it does; its outcome, for whoever cares to look. */
function ignoring(step: () => unknown): Promise<unknown> {
  try {
    const r = Promise.resolve(step());
    r.catch(() => undefined);
    return r;
  } catch {
    // the interface ends signed out whatever a step does
    return Promise.resolve();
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
  // Not waited for; but a store that still holds the signed-in records is not kept quiet about.
  Promise.all([ignoring(() => d.account.reset()), ignoring(() => d.wireguard.reset())]).catch((e: unknown) => {
    log.error(`Sign out not kept by the credential store: ${errorText(e)}`);
    d.credentialNotice.show(credentialStoreText("sign-out"));
  });
  ignoring(() => d.clearQueries());
  ignoring(() => d.hideSplash());
  d.goHome();
}
