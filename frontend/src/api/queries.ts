import { QueryClient, useQuery } from "@tanstack/react-query";
import { createSyncStoragePersister } from "@tanstack/query-sync-storage-persister";
import type { PersistQueryClientOptions } from "@tanstack/react-query-persist-client";
import type { ApiDevice } from "./records";
import { useStores } from "../stores/context";

export const HOUR_MS = 3_600_000;
export const PERSIST_MAX_AGE_MS = 43_200_000;
/** Web-storage key of the persisted query cache (the server list only). */
export const QUERY_CACHE_KEY = "quolm.queryCache.v1";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchInterval: HOUR_MS,
        staleTime: HOUR_MS,
        // Kept at least as long as a persisted copy may be restored.
        gcTime: PERSIST_MAX_AGE_MS,
      },
    },
  });
}

/** Only the server list outlives a restart, for up to 12 hours. */
export function persistOptions(): Omit<PersistQueryClientOptions, "queryClient"> {
  let storage: Storage | null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  return {
    persister: createSyncStoragePersister({ storage, key: QUERY_CACHE_KEY, throttleTime: 1_000 }),
    maxAge: PERSIST_MAX_AGE_MS,
    buster: "",
    dehydrateOptions: {
      shouldDehydrateQuery: (q) =>
        q.state.status === "success" && q.queryKey.some((k) => String(k).includes("locationList")),
    },
  };
}

/** The device list (GET "/ips"); runs only while enabled. */
export function useIpList(enabled = false) {
  const { api } = useStores();
  return useQuery<ApiDevice[]>({
    queryKey: ["iplist"],
    queryFn: async () => (await api.fetchDevices()).data.data,
    enabled,
  });
}
