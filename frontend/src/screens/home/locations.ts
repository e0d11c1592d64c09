import { keepPreviousData, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { ProviderApiClient } from "../../api/client";
import { HOUR_MS } from "../../api/queries";
import type { ApiLocation } from "../../api/records";
import { errorText, MalformedAnswerError } from "../../lib/errors";
import { tunnel } from "../../native/commands";
import { log } from "../../native/log";
import { useStores } from "../../stores/context";

export interface LocationCity {
  name: string;
  city: string;
  pool: string;
  pubkey: string;
}

export interface LocationGroup {
  country: string;
  iso: string;
  cities: LocationCity[];
}

export const RESOLVE_CACHE_KEY = "quolm.poolResolveCache.v1";
export const LOCATION_LIST_KEY = ["locationList"] as const;

/** Pool host → address, for the life of the page and across restarts (web storage). */
export class ResolveCache {
  private readonly map = new Map<string, string>();

  constructor(private readonly storage: Storage | null) {
    try {
      const raw = storage?.getItem(RESOLVE_CACHE_KEY);
      const parsed: unknown = raw ? JSON.parse(raw) : null;
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        for (const [k, v] of Object.entries(parsed)) if (typeof v === "string") this.map.set(k, v);
      }
    } catch {
      // unreadable storage or bad JSON: start empty
    }
  }

  get(host: string): string | undefined {
    return this.map.get(host);
  }

  set(host: string, address: string): void {
    this.map.set(host, address);
  }

  save(): void {
    try {
      this.storage?.setItem(RESOLVE_CACHE_KEY, JSON.stringify(Object.fromEntries(this.map)));
    } catch {
      // the cache keeps working in memory
    }
  }
}

function webStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Loaded once with the home screen's module.
let moduleCache: ResolveCache | undefined;
export function resolveCache(): ResolveCache {
  return (moduleCache ??= new ResolveCache(webStorage()));
}

export type Resolve = (host: string) => Promise<string>;

async function resolveOne(cache: ResolveCache, host: string, resolve: Resolve): Promise<string> {
  if (host === "") return host;
  const known = cache.get(host);
  if (known !== undefined) return known;
  try {
    const address = await resolve(host);
    if (typeof address === "string" && address !== "") {
      cache.set(host, address);
      return address;
    }
  } catch {
    // the host name serves as the pool
  }
  return host;
}

/** Groups the locations by flag code with resolved pool addresses; never fails on a lookup. */
export async function resolvePoolHosts(
  locations: ApiLocation[],
  cache: ResolveCache = resolveCache(),
  resolve: Resolve = tunnel.resolveHost,
): Promise<LocationGroup[]> {
  const missing = [...new Set(locations.map((l) => l.pool).filter((p) => p && cache.get(p) === undefined))];
  if (missing.length > 0) {
    await Promise.all(missing.map((h) => resolveOne(cache, h, resolve)));
    cache.save();
  }
  const groups: LocationGroup[] = [];
  for (const l of locations) {
    const city: LocationCity = { name: l.name, city: l.city, pool: cache.get(l.pool) ?? l.pool, pubkey: l.pubkey };
    const group = groups.find((g) => g.iso === l.iso);
    if (group) group.cities.push(city);
    else groups.push({ country: l.country, iso: l.iso, cities: [city] });
  }
  return groups.sort((a, b) => a.country.localeCompare(b.country));
}

function readLocations(body: unknown): ApiLocation[] {
  const list = (body as { locations?: unknown } | null)?.locations;
  if (!Array.isArray(list)) throw new MalformedAnswerError("Malformed provider answer: locations is not a list");
  return list.map((l, i) => {
    const o = l as Record<string, unknown> | null;
    for (const k of ["name", "city", "country", "iso", "pool", "pubkey"]) {
      if (typeof o?.[k] !== "string")
        throw new MalformedAnswerError(`Malformed provider answer: locations[${i}].${k} is not a text`);
    }
    return o as unknown as ApiLocation;
  });
}

/** One fetch of the list; serves the cached list when the provider fails. */
export async function fetchLocationList(
  api: Pick<ProviderApiClient, "fetchLocations">,
  client: QueryClient,
): Promise<LocationGroup[]> {
  try {
    const res = await api.fetchLocations();
    return await resolvePoolHosts(readLocations(res.data));
  } catch (e) {
    const cached = client.getQueryData<LocationGroup[]>(LOCATION_LIST_KEY);
    if (cached && cached.length > 0) {
      log.warn(`LocationList fetch failed, serving cached list (${cached.length} countries): ${errorText(e)}`);
      return cached;
    }
    throw e;
  }
}

export function useLocationList() {
  const { api } = useStores();
  const client = useQueryClient();
  return useQuery({
    queryKey: LOCATION_LIST_KEY,
    queryFn: () => fetchLocationList(api, client),
    staleTime: HOUR_MS,
    refetchInterval: HOUR_MS,
    placeholderData: keepPreviousData,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
    refetchOnReconnect: true,
    retry: 2,
    retryDelay: 1_500,
    networkMode: "offlineFirst",
  });
}
