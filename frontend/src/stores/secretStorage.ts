import { secrets } from "../native/commands";
import { log } from "../native/log";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import { errorText } from "../lib/errors";
import type { RecordStorage } from "./persist";

const ignore = () => undefined;
const done = () => undefined;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export const accountSecretStorage: RecordStorage<AccountInformation> = {
  async read() {
    try {
      const record = await secrets.getAccount();
      return isObject(record) ? record : undefined;
    } catch {
      // Nothing stored yet is the usual case at first start.
      return undefined;
    }
  },
  write(record) {
    return record ? secrets.setAccount(record).then(done) : Promise.resolve();
  },
  remove() {
    secrets.deleteAccount().catch(ignore);
  },
};

export const wireguardSecretStorage: RecordStorage<WireGuardDefaultConfig> = {
  async read() {
    log.trace("Fetching wireguard configuration from storage");
    try {
      const record = await secrets.getWireGuard();
      return isObject(record) ? record : undefined;
    } catch (e) {
      log.error(`Fetch wireguard configuration failed: ${errorText(e)}`);
      return undefined;
    }
  },
  write(record) {
    // An empty store leaves the stored credential as it is.
    return record ? secrets.setWireGuard(record).then(done) : Promise.resolve();
  },
  remove() {
    secrets.deleteWireGuard().catch(ignore);
  },
};
