import type { StoreApi } from "zustand/vanilla";

/** Where a persisted store keeps its record: the native secret store, never web storage. */
export interface RecordStorage<R> {
  /** The stored record, or undefined when there is none or it cannot be read. */
  read(): Promise<R | undefined>;
  /** Called after every change; settles when the store has kept the record or refused it. */
  write(record: R | undefined): Promise<void>;
  remove(): void;
}

export interface Persistence {
  hasHydrated(): boolean;
  /** Called once when hydration finishes; returns an unsubscribe function. */
  onFinishHydration(listener: () => void): () => void;
  /** Deletes the stored record; a hydration still in flight is then ignored. */
  clearStorage(): void;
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

  store.subscribe((next, prev) => {
    if (applyingHydration || next.state === prev.state) return;
    generation++;
    written = storage.write(next.state);
    // Kept for lastWrite(); nobody else waits for it.
    written.catch(() => undefined);
  });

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

  const startedAt = generation;
  storage.read().then(
    (record) => {
      if (record !== undefined && generation === startedAt) {
        applyingHydration = true;
        try {
          store.setState({ state: record } as Partial<S>);
        } finally {
          applyingHydration = false;
        }
      }
      finish();
    },
    () => finish(),
  );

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
      storage.remove();
    },
    lastWrite: () => written,
    revert(record) {
      applyingHydration = true;
      try {
        store.setState({ state: record } as Partial<S>);
      } finally {
        applyingHydration = false;
      }
    },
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
