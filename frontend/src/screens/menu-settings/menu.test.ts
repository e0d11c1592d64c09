import { describe, expect, it } from "vitest";
import { storedThemeIndex } from "./MenuSettingsScreen";
import { versionLine } from "./VersionFooter";

describe("settings menu", () => {
  it.each<[string, () => Promise<unknown>, number]>([
    ["light", async () => ({ value: "light" }), 0],
    ["system", async () => ({ value: "system" }), 1],
    ["dark", async () => ({ value: "dark" }), 2],
    ["no entry", async () => undefined, 1],
    ["an unknown value", async () => ({ value: "sepia" }), 1],
    ["a bare text", async () => "dark", 1],
    ["a failed read", () => Promise.reject("store closed"), 1],
  ])("the theme selector starts on %s as %i", async (_, read, want) => {
    expect(await storedThemeIndex(read)).toBe(want);
  });

  it.each([
    ["0.0.0", "Version 3.2.0"],
    ["3.2.1", "Version 3.2.1"],
  ])("version %s reads %s", (current, want) => {
    expect(versionLine(current)).toBe(want);
  });
});
