import { beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeBridge, withProvider, type FakeBridge, type ProviderHandler } from "../test/fakeBridge";
import { createHttpClient } from "./http";

let bridge: FakeBridge;
let provider: ReturnType<typeof withProvider>;
let answer: ProviderHandler;

beforeEach(() => {
  bridge = installFakeBridge();
  answer = () => ({ status: 200, body: { data: 1 } });
  provider = withProvider(bridge, (req) => answer(req));
});

async function settled(p: Promise<unknown>) {
  try {
    return { ok: true, value: await p };
  } catch (e) {
    return { ok: false, value: e };
  }
}

describe("the bridge's resources after a request", () => {
  it("are all released: body read, refused, failed and malformed", async () => {
    const http = createHttpClient();
    const outcomes: ProviderHandler[] = [
      () => ({ status: 200, body: { data: 1 } }),
      () => ({ status: 404, body: { message: "nope" } }),
      () => ({ status: 200, raw: "{not json" }),
      () => {
        throw "error sending request for url";
      },
    ];
    for (let i = 0; i < 200; i++) {
      answer = outcomes[i % outcomes.length]!;
      await settled(http.get(`/users/me?n=${i}`));
    }
    await flush();
    expect(provider.tableSize()).toBe(0);
    expect(provider).toHaveLength(200);
  });

  it("in this order: request, send, body, then the cancel half and the request", async () => {
    await createHttpClient().get("/apps");
    await flush();
    expect(bridge.commandNames()).toEqual([
      "plugin:http|fetch",
      "plugin:http|fetch_send",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_cancel",
      "plugin:resources|close",
    ]);
    const rid = bridge.callsOf("plugin:http|fetch_send")[0]!.args!.rid;
    expect(bridge.callsOf("plugin:resources|close")[0]!.args).toEqual({ rid });
  });

  it("releases nothing when the request was never registered", async () => {
    const r = await settled(createHttpClient().get("/x", { data: { not: "bytes" } as never, transformRequest: [] }));
    expect(r.ok).toBe(false);
    await flush();
    expect(bridge.callsOf("plugin:resources|close")).toHaveLength(0);
  });
});
