import type { StoreApi } from "zustand/vanilla";
import { errorText } from "../lib/errors";

/** Where a persisted store keeps its record: the native secret store, never web storage. */
export interface RecordStorage<R> {
  /**
   * The stored record, or undefined when nothing usable is stored; rejects with the store's error
   * text when the store did not answer (a record may then be stored all the same).
   */
  read(): Promise<R | undefined>;
  /** Called after every change; settles when the store has kept the record or refused it. */
  write(record: R | undefined): Promise<void>;
  /** Settles when the store holds no record (also when it held none), or rejects with its text. */
  remove(): Promise<void>;
}

export interface Persistence {
  hasHydrated(): boolean;
  /** Called once when hydration finishes; returns an unsubscribe function. */
  onFinishHydration(listener: () => void): () => void;
  /**
   * Deletes the stored record; a hydration still in flight is then ignored. Settles when the
   * store holds none, or rejects with the store's error text.
   */
  clearStorage(): Promise<void>;
  /** The store's error text when the record could not be read (nothing read since); else null. */
  readFailure(): string | null;
  /**
   * Waits for a read in flight; when the record could not be read, reads it again (a record
   * found is taken as at hydration). Rejects with the store's error text when it still cannot.
   */
  readAgain(): Promise<void>;
  /**
   * Writes `record` and puts it in memory only once the store has kept it, so nothing is shown
   * that the store does not hold; rejects with the store's error text, memory unchanged.
   */
  keep(record: unknown): Promise<void>;
  /**
   * The outcome of the write of the latest change: resolves once the store has kept it, rejects
   * with the store's error text when it could not. Changes are written without waiting; a caller
   * that must know the record is kept (sign-in, provisioning) waits here.
   */
  lastWrite(): Promise<void>;
  /**
   * Puts `record` back in memory without writing it: takes back a change that the store refused,
   * so memory again matches what the store holds, without a write that might land over it.
   */
  revert(record: unknown): void;
}

/**
 * Keeps the `state` field of a store in step with a record storage: reads it once at creation
 * and writes every later change. A change or a clear made before the read answers wins over it,
 * so a slow read can never bring back an older record.
 */
export function persistRecord<R, S extends { state: R | undefined }>(
  store: StoreApi<S>,
  storage: RecordStorage<R>,
): Persistence {
  let hydrated = false;
  let generation = 0;
  let applyingHydration = false;
  const listeners = new Set<() => void>();
  let written: Promise<void> = Promise.resolve();
  let failure: string | null = null;

  // A store that kept what memory holds answers for the record: nothing unread is left.
  const answered = <T>(p: Promise<T>): Promise<T> => {
    p.then(
      () => (failure = null),
      () => undefined,
    );
    return p;
  };

  const write = (record: R | undefined) => {
    generation++;
    // Nothing to write (an emptied WireGuard store) says nothing of what the store holds.
    written = record === undefined ? storage.write(record) : answered(storage.write(record));
    // Kept for lastWrite(); nobody else waits for it.
    written.catch(() => undefined);
    return written;
  };

  store.subscribe((next, prev) => {
    if (applyingHydration || next.state === prev.state) return;
    write(next.state);
  });

  const apply = (record: unknown) => {
    applyingHydration = true;
    try {
      store.setState({ state: record } as Partial<S>);
    } finally {
      applyingHydration = false;
    }
  };

  /** Reads the record; a change or a clear made meanwhile wins over what the read brings. */
  const read = (): Promise<void> => {
    const startedAt = generation;
    return storage.read().then(
      (record) => {
        failure = null;
        if (record !== undefined && generation === startedAt) apply(record);
      },
      (e: unknown) => {
        if (generation === startedAt) failure = errorText(e);
        throw e;
      },
    );
  };

  const finish = () => {
    hydrated = true;
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // a listener's failure is its own
      }
    }
    listeners.clear();
  };

  const hydration = read().then(finish, finish);

  return {
    hasHydrated: () => hydrated,
    onFinishHydration(listener) {
      if (hydrated) {
        listener();
        return () => undefined;
      }
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    clearStorage() {
      generation++;
      const removed = answered(storage.remove());
      removed.catch(() => undefined);
      return removed;
    },
    readFailure: () => failure,
    async readAgain() {
      await hydration;
      if (failure !== null) await read();
    },
    async keep(record) {
      const startedAt = generation;
      await write(record as R);
      // A later change was written after this one: it is what the store and memory hold.
      if (generation === startedAt + 1) apply(record);
    },
    lastWrite: () => written,
    revert: apply,
  };
}

/** Resolves when hydration has finished or `limitMs` has passed, whichever comes first. */
export function waitForHydration(p: Persistence, limitMs: number): Promise<void> {
  if (p.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    let stop: () => void = () => undefined;
    const timer = setTimeout(() => {
      stop();
      resolve();
    }, limitMs);
    stop = p.onFinishHydration(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}
