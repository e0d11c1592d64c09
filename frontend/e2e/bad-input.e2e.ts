import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  signedInAccount,
  launch,
  openMenu,
  Reject,
  ScriptedNative,
  signedIn,
  startBrowser,
  stopBrowser,
  storedWireGuard,
} from "./harness";
import { CANNOT_REACH_SERVER, UNREADABLE_ANSWER } from "../src/lib/errors";

beforeAll(startBrowser);
afterAll(stopBrowser);

describe.each([false, true])("provider answers of the wrong shape (dark %s)", (dark) => {
  it("sign-in shows the generic text for a token without a key, and nothing stays busy", async () => {
    const native = new ScriptedNative();
    native.routes["POST /tokens"] = () => ({ status: 201, body: { data: { id: 5 } } });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByRole("button", { name: "I understand" }).click();
    await page.getByLabel("Username", { exact: true }).fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Unknown error has occurred").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    expect(native.secrets.has("account")).toBe(false);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("a server list of another shape ends in its message after the retries, not a blank list", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", signedInAccount());
    native.secrets.set("wireguard", storedWireGuard());
    native.routes["GET /locations"] = () => ({ status: 200, body: { locations: "soon" } });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Loading...").waitFor();
    await page.clock.runFor(3_500);
    // The interface's own text goes to the log; the user reads what happened.
    await page.getByText(UNREADABLE_ANSWER).waitFor();
    expect(native.requests.filter((r) => r.path === "/locations")).toHaveLength(3);
    await run.shot("server-list-error");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("an unreachable provider leaves the signed-in screen usable", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", signedInAccount());
    native.secrets.set("wireguard", storedWireGuard());
    native.on("plugin:http|fetch_send", () => {
      throw new Reject("error sending request: connection refused");
    });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Nothing selected").waitFor();
    await page.clock.runFor(3_500);
    await page.getByText(CANNOT_REACH_SERVER).waitFor();
    expect(await page.getByText("error sending request", { exact: false }).count()).toBe(0);
    await run.shot("provider-unreachable");
    expect(await page.getByRole("button", { name: "Menu" }).isVisible()).toBe(true);
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("a screen that fails to render shows a short message and a way back", async () => {
    const native = new ScriptedNative();
    native.secrets.set("account", { ...signedInAccount(), ips: null });
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByText("Something went wrong.").waitFor();
    await page.getByRole("button", { name: "Back to start" }).waitFor();
    await run.close();
  });
});

/** Junk, overlong and pasted multi-line texts, as a user may type or paste them. */
const LONG = "x".repeat(3_000);
const PASTED = "first line\nsecond line\r\nthird";

describe.each([false, true])("junk in every field (dark %s)", (dark) => {
  it("sign-in: overlong and pasted texts reach the provider as the field holds them; its refusal shows", async () => {
    const native = new ScriptedNative();
    const sent: unknown[] = [];
    native.routes["POST /tokens"] = (req) => {
      sent.push(req.body);
      return { status: 422, body: { message: ["Username is invalid", "Password is too long"] } };
    };
    const run = await launch({ dark, native });
    const { page } = run;
    await page.getByRole("button", { name: "I understand" }).click();
    await page.getByLabel("Username", { exact: true }).fill(`${LONG}<b>&amp;</b>`);
    await page.getByLabel("Password", { exact: true }).fill(PASTED);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("2: Password is too long").waitFor();
    // A one-line field takes a paste without its line breaks; what it holds is what is sent.
    const password = await page.getByLabel("Password", { exact: true }).inputValue();
    expect(password).not.toMatch(/[\r\n]/);
    expect(sent).toEqual([expect.objectContaining({ username: `${LONG}<b>&amp;</b>`, password })]);
    await run.shot("sign-in-junk");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("user name: an overlong name with markup and line breaks is sent as is; the refusal shows", async () => {
    const native = signedIn();
    const sent: unknown[] = [];
    native.routes["PUT /users/me/username"] = ({ body }) => {
      sent.push(body);
      return {
        status: 422,
        body: { message: ["Username must be shorter than 32 characters", "Username contains invalid characters"] },
      };
    };
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "Username" }).click();
    const input = page.getByRole("dialog", { name: "Username" }).getByRole("textbox", { name: "Username" });
    await input.fill(`<img src=x>${LONG}\n`);
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await page.getByText("2: Username contains invalid characters").waitFor();
    expect(sent).toEqual([{ new_username: `<img src=x>${LONG}` }]);
    await run.shot("username-sheet-junk");
    expect(run.errors).toEqual([]);
    await run.close();
  });

  it("WireGuard settings: letters, pastes and overlong numbers; the DNS sheet with junk", async () => {
    const native = signedIn();
    native.on("get_wireguard_configuration", () => ({
      config: {
        public_key: "k",
        dns: ["10.8.0.1"],
        listen_port: null,
        persistent_keepalive: 25,
        mtu: null,
        endpoint_port: 51820,
        allow_lan: false,
      },
    }));
    native.on("set_wireguard_optional", () => ({ status: true, message: null, heartbeat: false, kill_switch: null }));
    const run = await launch({ dark, native });
    const { page } = run;
    await openMenu(page);
    await page.getByRole("button", { name: "WireGuard Settings" }).click();
    const field = (name: string) => page.getByLabel(name, { exact: true });
    await field("MTU").waitFor();

    // Typed letters never land; a paste keeps its digits; digits past the range are dropped.
    await field("MTU").pressSequentially("abc-!");
    expect(await field("MTU").inputValue()).toBe("");
    await field("Listen Port").fill("12\n34 ports");
    expect(await field("Listen Port").inputValue()).toBe("1234");
    await field("Endpoint Port").fill("");
    await field("Endpoint Port").pressSequentially("99999999");
    expect(await field("Endpoint Port").inputValue()).toBe("9999");
    await field("Keep Alive").fill("");
    await field("Keep Alive").pressSequentially("7");
    // The refusal is a toast: it stays while the flow looks at it.
    await run.hold();
    await page.getByRole("button", { name: "Save" }).click();
    await run.see(page.getByText("Keep Alive needs to be between 25 and 90"));
    expect(native.callsOf("set_wireguard_optional")).toHaveLength(0);
    await run.shot("wireguard-settings-junk");
    await run.release();

    // The DNS sheet: a paste of letters keeps nothing; an overlong line is one invalid entry.
    await field("DNS").click();
    const servers = page.getByLabel("DNS servers");
    await servers.fill("www?\nzzz!\n");
    await page.getByRole("button", { name: "Save" }).last().click();
    await page.getByText("Enter at least one DNS server").waitFor();
    await servers.fill(`1.1.1.1\n${"a".repeat(2_000)}\n\n${"9.9.9.9\n".repeat(200)}`);
    await page.getByText("Invalid entries highlighted").waitFor();
    await page.getByText("202 servers").waitFor();
    expect(await page.getByRole("button", { name: "Save" }).last().isDisabled()).toBe(true);
    // The settings screen's toast is not this sheet's: its life (3 s of page time) ends first.
    await run.hold();
    await page.clock.runFor(4_000);
    await expect.poll(() => page.locator("[data-sonner-toast]").count()).toBe(0);
    await run.shot("dns-sheet-junk");
    expect(run.errors).toEqual([]);
    await run.close();
  });
});
