import { createStore } from "zustand/vanilla";
import type { ProviderApiClient } from "../api/client";
import { errorText } from "../lib/errors";
import { log } from "../native/log";
import type { AccountInformation } from "../native/types";
import { HYDRATION_WAIT_MS, isAtDeviceLimit, updateLocalKeys } from "../session/keySync";
import type { WireGuardStore } from "./wireguard";
import { persistRecord, waitForHydration } from "./persist";
import { accountSecretStorage } from "./secretStorage";

export interface AccountState {
  state: AccountInformation;
}

export function defaultAccount(): AccountInformation {
  return {
    username: "QuolmVPNUser",
    id: null,
    device_name: "QuolmVPN",
    bearer_token: null,
    account_created_at: 0,
    account_expires_at: 0,
    ips: { allocated: 0, available: 0 },
    is_active: true,
  };
}

export interface AccountDeps {
  api: Pick<ProviderApiClient, "fetchUser" | "fetchDevices" | "registerDeviceKey" | "deleteDevices">;
  wireguard: WireGuardStore;
}

/** The signed-in account; starts reading the secret store at once. */
export function createAccountStore(deps: AccountDeps) {
  const { api } = deps;
  const accountStore = createStore<AccountState>()(() => ({ state: defaultAccount() }));

  const accountPersistence = persistRecord(accountStore, accountSecretStorage);

  // Bumped whenever the signed-in account is replaced (sign-in, sign-out): work started for an
  // earlier account drops its results instead of writing them over the new one.
  let sessionEpoch = 0;

  function currentRecord(): AccountInformation {
    return accountStore.getState().state;
  }

  function setRecord(record: AccountInformation): void {
    accountStore.setState({ state: record });
  }

  async function refresh(): Promise<boolean> {
    try {
      log.trace("Fetching account information from storage");
      await waitForHydration(accountPersistence, HYDRATION_WAIT_MS);
      const start = currentRecord();
      const epoch = sessionEpoch;
      const token = start.bearer_token;
      if (!token) return true;
      const isCurrent = () => epoch === sessionEpoch;
      try {
        const { data: user } = await api.fetchUser(token);
        if (!isCurrent()) return true;
        const now = currentRecord();
        const refreshed: AccountInformation = {
          ...now,
          // A rename made while the answer was on its way is newer than the answer.
          username: now.username === start.username ? user.username : now.username,
          ips: { allocated: user.ips.allocated, available: user.ips.available },
          is_active: user.is_active,
          account_expires_at: user.expires_at,
        };
        setRecord(refreshed);
        await updateLocalKeys(deps, refreshed, {
          isCurrent,
          setDeviceName: (name) => {
            if (isCurrent()) account.changeDeviceName(name);
          },
        });
      } catch (e) {
        log.error(`Get request for user state failed: ${errorText(e)}`);
      }
      return true;
    } catch (e) {
      log.error(`Fetch account failed: ${errorText(e)}`);
      return false;
    }
  }

  // One refresh at a time; a call during a refresh runs once more after it, so its caller sees
  // values fetched after the call (devices removed, say), and overlapping calls never register
  // two keys.
  let running: Promise<boolean> | null = null;
  let queued: Promise<boolean> | null = null;

  function fetchAccount(): Promise<boolean> {
    if (!running) {
      running = refresh().finally(() => {
        running = null;
      });
      return running;
    }
    if (!queued) {
      queued = running.then(() => {
        queued = null;
        return fetchAccount();
      });
    }
    return queued;
  }

  const account = {
    store: accountStore,
    persistence: accountPersistence,
    get: currentRecord,
    fetch: fetchAccount,

    isAuthenticated(): boolean {
      const token = currentRecord().bearer_token;
      return typeof token === "string" && token !== "";
    },

    setInfo(info: AccountInformation): void {
      sessionEpoch++;
      setRecord({ ...info, ips: { ...info.ips } });
    },

    /**
     * `setInfo` that shows the record only once the credential store has kept it (sign-in): a
     * record the store refused is never shown; rejects with the store's error text.
     */
    keepInfo(info: AccountInformation): Promise<void> {
      sessionEpoch++;
      return accountPersistence.keep({ ...info, ips: { ...info.ips } });
    },

    getIfMaxDevices(): boolean {
      return isAtDeviceLimit(currentRecord());
    },

    changeUserName(username: string): void {
      setRecord({ ...currentRecord(), username });
    },

    changeDeviceName(deviceName: string): void {
      setRecord({ ...currentRecord(), device_name: deviceName });
    },

    /** Signs out at once; settles when the store holds the signed-out record, or rejects with its text. */
    reset(): Promise<void> {
      sessionEpoch++;
      const removed = accountPersistence.clearStorage();
      setRecord(defaultAccount());
      const kept = Promise.all([removed, accountPersistence.lastWrite()]).then(() => undefined);
      // Callers that sign out at once need not wait for it.
      kept.catch(() => undefined);
      return kept;
    },

    /** Identifies the signed-in session; changes at every sign-in and sign-out. */
    epoch: () => sessionEpoch,
  };
  return account;
}

export type AccountStore = ReturnType<typeof createAccountStore>;
