import { runInOrder } from "../lib/helpers";
import { log } from "../native/log";
import { account } from "../stores/account";
import { hideSplash } from "../stores/splash";

/** The start-up sequence: refresh the account (and its keys), then end the splash. */
export function runStartupSequence(): Promise<void> {
  log.trace("root loader, fetching data from storage");
  return runInOrder([() => account.fetch(), () => hideSplash()]);
}
