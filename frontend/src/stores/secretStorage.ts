import { secrets } from "../native/commands";
import { log } from "../native/log";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import { errorText } from "../lib/errors";
import type { RecordStorage } from "./persist";

/** The native side's answer when nothing is stored under the record's name. */
export const NO_ENTRY = "No matching entry found in secure storage";
/** The store answered with a text that is no record: nothing this program can use is stored. */
const NOT_A_RECORD = "Deserialization failed";

const done = () => undefined;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * A read's outcome: the record, undefined when the store holds nothing usable, and the store's
 * text as the rejection when it did not answer (a record may be stored all the same).
 */
async function readRecord<R>(get: () => Promise<unknown>, onFailure: (text: string) => void): Promise<R | undefined> {
  try {
    const record = await get();
    return isObject(record) ? (record as R) : undefined;
  } catch (e) {
    const text = errorText(e);
    onFailure(text);
    if (text === NO_ENTRY || text === NOT_A_RECORD) return undefined;
    throw text;
  }
}

/** A delete leaves nothing stored; one that finds nothing has nothing to do. */
function removeRecord(del: () => Promise<unknown>): Promise<void> {
  return del().then(done, (e: unknown) => {
    if (errorText(e) !== NO_ENTRY) throw errorText(e);
  });
}

export const accountSecretStorage: RecordStorage<AccountInformation> = {
  read: () => readRecord(secrets.getAccount, done),
  write(record) {
    return record ? secrets.setAccount(record).then(done) : Promise.resolve();
  },
  remove: () => removeRecord(secrets.deleteAccount),
};

export const wireguardSecretStorage: RecordStorage<WireGuardDefaultConfig> = {
  read() {
    log.trace("Fetching wireguard configuration from storage");
    return readRecord(secrets.getWireGuard, (text) => log.error(`Fetch wireguard configuration failed: ${text}`));
  },
  write(record) {
    // An empty store leaves the stored credential as it is.
    return record ? secrets.setWireGuard(record).then(done) : Promise.resolve();
  },
  remove: () => removeRecord(secrets.deleteWireGuard),
};
