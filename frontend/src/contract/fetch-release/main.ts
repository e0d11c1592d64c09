// The page side of tests/host/fetch_release_gui_test.cpp: the interface's own HTTP client over
// the real bridge sends 200 requests (answered, refused, failed) and reports the size of the web
// view's resource table before, right after and once the releases have landed.
import { lazyHttpClient } from "../../api/client";
import { invoke } from "../../native/bridge";

const REQUESTS = 200;

async function tableSize(): Promise<number> {
  return invoke<number>("resource_table_size");
}

async function run(): Promise<Record<string, unknown>> {
  const params = new URLSearchParams(location.search);
  const base = params.get("base")!;
  const closed = params.get("closed")!;
  const http = await lazyHttpClient(() => undefined)();
  const before = await tableSize();
  const outcomes: Record<string, number> = {};
  const failures: string[] = [];
  for (let i = 0; i < REQUESTS; i++) {
    // Every tenth request cannot connect; of the others, every fifth is refused by the server.
    const url = i % 10 === 9 ? `${closed}/v3/ok` : i % 5 === 4 ? `${base}/v3/missing` : `${base}/v3/ok`;
    const outcome = await http.get(url).then(
      (r) => String(r.status),
      (e: unknown) => {
        // The client hands the provider's refusal over as its message texts.
        if (Array.isArray(e)) return `refused: ${e.join(", ")}`;
        failures.push(`${url}: ${(e as { message?: string }).message}`);
        return "network";
      },
    );
    outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
  }
  // The releases are not awaited by the requests: wait for the table to settle, within bounds
  // generous enough for a loaded machine.
  let after = await tableSize();
  for (let tries = 0; after !== before && tries < 3000; tries++) {
    await new Promise((r) => setTimeout(r, 10));
    after = await tableSize();
  }
  return { before, after, outcomes, firstFailure: failures[0] ?? null };
}

run().then(
  (result) => invoke("done", { result }),
  (e: unknown) => invoke("done", { result: { error: String(e) } }),
);
