import { runInOrder } from "../lib/helpers";
import { log } from "../native/log";
import type { Stores } from "../stores";

/** The start-up sequence: refresh the account (and its keys), then end the splash. */
export function runStartupSequence(stores: Pick<Stores, "account" | "splash">): Promise<void> {
  log.trace("root loader, fetching data from storage");
  return runInOrder([() => stores.account.fetch(), () => stores.splash.hideSplash()]);
}
