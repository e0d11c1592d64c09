import { describe, expect, it } from "vitest";
import { parseNumberInput } from "../../components/TextInput";
import {
  ENDPOINT_PORT,
  KEEP_ALIVE,
  LISTEN_PORT,
  MTU,
  checkSave,
  dnsSheetEntries,
  dnsSheetErrors,
  filterDnsTyping,
  isValidIpAddress,
  resetFields,
  serverCount,
  splitDns,
  type NumberField,
  type SettingsFields,
} from "./validation";

describe("address pattern", () => {
  it.each([
    ["0.0.0.0", true],
    ["255.255.255.255", true],
    ["10.0.0.1", true],
    ["256.1.1.1", false],
    ["01.2.3.4", false],
    ["1.2.3", false],
    ["1.2.3.4.5", false],
    ["1.2.3.4 ", false],
    ["::", true],
    ["::1", true],
    ["fd00::1", true],
    ["2001:DB8:0:0:8:800:200C:417A", true],
    ["2001:db8::8:800:200c:417a", true],
    ["1:2:3:4:5:6:7:8", true],
    ["1:2:3:4:5:6:7:8:9", false],
    ["1:2:3:4:5:6:7::8", false],
    ["1::2::3", false],
    [":::", false],
    ["12345::1", false],
    ["g::1", false],
    ["::ffff:192.0.2.1", true],
    ["1:2:3:4:5:6:1.2.3.4", true],
    ["1:2:3:4:5:6:7:1.2.3.4", false],
    ["::1.2.3.4:5", false],
    ["fe80::1%eth0", true],
    ["fe80::1%", false],
    ["fe80::1%eth-0", false],
    ["1.1.1.1%1", true],
    ["", false],
    ["dns.example", false],
  ])("%s → %s", (text, want) => {
    expect(isValidIpAddress(text)).toBe(want);
  });
});

describe("typing into the number fields", () => {
  // What the number field makes of a typed text: a number, undefined (emptied), null (not taken).
  const typed = (text: string, f: NumberField) =>
    text.length > f.maxDigits
      ? null
      : parseNumberInput(text, f.typing && { minNumber: f.typing[0], maxNumber: f.typing[1] });
  it.each([
    ["MTU 100 can be typed (Save refuses it later)", MTU, "100", 100],
    ["MTU starting with 0 cannot be typed", MTU, "0", null],
    ["MTU above its typing range", MTU, "1501", null],
    ["MTU with five digits", MTU, "15000", null],
    ["emptied field is absent", MTU, "", undefined],
    ["listen port at its top", LISTEN_PORT, "65535", 65535],
    ["listen port above", LISTEN_PORT, "65536", null],
    ["endpoint port above its range", ENDPOINT_PORT, "51821", null],
    ["keep alive has no typing range", KEEP_ALIVE, "99", 99],
    ["keep alive has two digits", KEEP_ALIVE, "100", null],
  ])("%s", (_, field, text, want) => {
    expect(typed(text, field)).toBe(want);
  });
});

describe("Save", () => {
  const base: SettingsFields = { dns: "10.0.0.1", allowLan: false };
  it.each<[string, Partial<SettingsFields>, string]>([
    ["empty DNS", { dns: "" }, "DNS is required!"],
    ["only separators", { dns: " , ,\n" }, "DNS is required!"],
    ["second DNS invalid", { dns: "1.1.1.1, nope" }, "DNS 2 is not valid"],
    ["listen port 0", { listenPort: 0 }, "Listen port needs to be between 1 and 65535"],
    ["MTU 100", { mtu: 100 }, "MTU needs to be between 576 and 1500"],
    ["MTU 575", { mtu: 575 }, "MTU needs to be between 576 and 1500"],
    ["endpoint port 51821", { endpointPort: 51821 }, "Endpoint port needs to be between 1 and 51820"],
    ["keep alive 24", { keepAlive: 24 }, "Keep Alive needs to be between 25 and 90"],
    ["keep alive 91", { keepAlive: 91 }, "Keep Alive needs to be between 25 and 90"],
    // The first offending field in the order listen port, MTU, endpoint port, keep-alive.
    ["MTU before keep alive", { mtu: 1, keepAlive: 1 }, "MTU needs to be between 576 and 1500"],
    ["endpoint before keep alive", { endpointPort: 0, keepAlive: 1 }, "Endpoint port needs to be between 1 and 51820"],
  ])("refuses %s", (_, over, message) => {
    expect(checkSave({ ...base, ...over })).toEqual({ ok: false, message });
  });

  it("accepts both ends of every range", () => {
    for (const [lo, hi] of [
      [{ listenPort: 1, mtu: 576, endpointPort: 1, keepAlive: 25 }],
      [{ listenPort: 65535, mtu: 1500, endpointPort: 51820, keepAlive: 90 }],
    ]
      .flat()
      .map((x) => [x, x] as const)) {
      expect(checkSave({ ...base, ...lo }).ok, JSON.stringify(hi)).toBe(true);
    }
  });

  it("sends the DNS pieces and 51820 for an empty endpoint port", () => {
    expect(checkSave({ dns: "1.1.1.1,  fd00::1\n9.9.9.9", allowLan: true, mtu: 1420 })).toEqual({
      ok: true,
      config: {
        dns: ["1.1.1.1", "fd00::1", "9.9.9.9"],
        allow_lan: true,
        mtu: 1420,
        listen_port: null,
        endpoint_port: 51820,
        persistent_keepalive: null,
      },
    });
  });

  it("right after Reset sends keep-alive 25 and endpoint port 51820, no listen port or MTU", () => {
    const r = checkSave(resetFields(["10.0.0.1", "fd00::1"]));
    expect(r).toEqual({
      ok: true,
      config: {
        dns: ["10.0.0.1", "fd00::1"],
        allow_lan: false,
        mtu: null,
        listen_port: null,
        endpoint_port: 51820,
        persistent_keepalive: 25,
      },
    });
    expect(resetFields(undefined).dns).toBe("");
  });

  it("splits at runs of blanks and commas", () => {
    expect(splitDns(" 1.1.1.1 ,,\t8.8.8.8 ")).toEqual(["1.1.1.1", "8.8.8.8"]);
  });
});

describe("DNS sheet", () => {
  it("keeps allowed typing and strips everything else", () => {
    expect(filterDnsTyping("1.1.1.1\nfd00::A", "")).toBe("1.1.1.1\nfd00::A");
    // "a, b" pasted: the comma and the blank go, so the two addresses run together.
    const pasted = filterDnsTyping("1.1.1.1, 8.8.8.8", "");
    expect(pasted).toBe("1.1.1.18.8.8.8");
    expect(dnsSheetErrors(dnsSheetEntries(pasted))).toEqual(['Line 1: "1.1.1.18.8.8.8" is not a valid IP']);
  });

  // What typing leaves never reads as another valid address than the one typed.
  it.each([
    ["a zone stays as typed", "fe80::1%eth0", "fe80::", "fe80::1%eth0"],
    ["a zone on a later line", "1.1.1.1\r\nfe80::1%wlan0\n", "", "1.1.1.1\r\nfe80::1%wlan0\n"],
    ["a zone's other characters go", "fe80::1%eth-", "fe80::1%eth", "fe80::1%eth"],
    ["a blank at the end goes", "1.1.1.1 ", "1.1.1.1", "1.1.1.1"],
    ["a letter that is no digit goes", "fd00::g", "fd00::", "fd00::"],
    ["a blank inside that would join two numbers is refused", "1.1.1.1 0", "1.1.1.1 ", "1.1.1.1 "],
    ["a second zone sign is refused", "fe80::1%eth%0", "fe80::1%eth", "fe80::1%eth"],
    ["a pasted blank inside an address is refused", "10.0.0.1 0\n9.9.9.9", "9.9.9.9", "9.9.9.9"],
  ])("%s", (_name, typed, previous, kept) => {
    expect(filterDnsTyping(typed, previous)).toBe(kept);
  });

  it("numbers errors among the non-empty lines", () => {
    const entries = dnsSheetEntries("1.1.1.1\n\n  \n 1.2.3 \n::1\n");
    expect(entries).toEqual(["1.1.1.1", "1.2.3", "::1"]);
    expect(dnsSheetErrors(entries)).toEqual(['Line 2: "1.2.3" is not a valid IP']);
  });

  it("wants at least one server", () => {
    expect(dnsSheetErrors(dnsSheetEntries("\n \n"))).toEqual(["Enter at least one DNS server"]);
    expect(dnsSheetErrors(["1.1.1.1"])).toEqual([]);
  });

  it.each([
    [1, "1 server"],
    [0, "0 servers"],
    [2, "2 servers"],
  ])("counts %i as %s", (n, want) => {
    expect(serverCount(n)).toBe(want);
  });
});
