import { describe, expect, it, vi } from "vitest";
import type { ApiLocation } from "../../api/records";
import { RESOLVE_CACHE_KEY, resolvePoolHosts, ResolveCache } from "./locations";

const loc = (country: string, city: string, iso: string, pool = `${iso}.pool`): ApiLocation => ({
  name: `${iso}-${city}`,
  city,
  country,
  iso,
  pool,
  pubkey: "k",
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem = (k: string) => this.data.get(k) ?? null;
  setItem = (k: string, v: string) => void this.data.set(k, v);
}

describe("server list grouping", () => {
  it("groups by flag code, sorts countries, keeps the served city order", async () => {
    const cache = new ResolveCache(null);
    const groups = await resolvePoolHosts(
      [
        loc("Spain", "Madrid", "ES"),
        loc("Sweden", "Stockholm", "SE"),
        loc("Sweden", "Gothenburg", "SE"),
        loc("Denmark", "Copenhagen", "DK"),
        loc("Kingdom of Sweden", "Malmo", "SE"),
      ],
      cache,
      async (h) => `addr-of-${h}`,
    );
    expect(groups.map((g) => g.country)).toEqual(["Denmark", "Spain", "Sweden"]);
    expect(groups[2]!.cities.map((c) => c.city)).toEqual(["Stockholm", "Gothenburg", "Malmo"]);
    expect(groups[0]!.cities[0]!.pool).toBe("addr-of-DK.pool");
  });
});

describe("pool host resolution", () => {
  it("asks each host once, also after a restart, and keeps unresolved hosts as themselves", async () => {
    const storage = new MemoryStorage();
    const resolve = vi.fn(async (h: string) => (h === "c.pool" ? h : `10.0.0.${h.length}`));
    const ten = Array.from({ length: 10 }, (_, i) => loc("X", `c${i}`, "XX", ["a.pool", "bb.pool", "c.pool"][i % 3]));
    await resolvePoolHosts(ten, new ResolveCache(storage as unknown as Storage), resolve);
    expect(resolve).toHaveBeenCalledTimes(3);
    await resolvePoolHosts(ten, new ResolveCache(storage as unknown as Storage), resolve);
    expect(resolve).toHaveBeenCalledTimes(3);
    expect(JSON.parse(storage.data.get(RESOLVE_CACHE_KEY)!)).toEqual({
      "a.pool": "10.0.0.6",
      "bb.pool": "10.0.0.7",
      "c.pool": "c.pool",
    });
  });

  it("asks again next time when a lookup was rejected, and survives bad stored JSON", async () => {
    const storage = new MemoryStorage();
    storage.setItem(RESOLVE_CACHE_KEY, "{not json");
    const resolve = vi.fn(async () => {
      throw "lookup failed";
    });
    const groups = await resolvePoolHosts(
      [loc("X", "y", "XX", "h.pool")],
      new ResolveCache(storage as unknown as Storage),
      resolve,
    );
    expect(groups[0]!.cities[0]!.pool).toBe("h.pool");
    await resolvePoolHosts([loc("X", "y", "XX", "h.pool")], new ResolveCache(storage as unknown as Storage), resolve);
    expect(resolve).toHaveBeenCalledTimes(2);
  });
});
