import { describe, expect, it } from "vitest";
import { flagUrl } from "./LocationList";

describe("country flags", () => {
  it.each([
    { iso: "SE", file: "se" },
    { iso: "se", file: "se" },
    { iso: "gb-eng", file: "gb-eng" },
  ])("the provider's code $iso finds the 4:3 flag $file", ({ iso, file }) => {
    const url = flagUrl(iso);
    // The build names it with a content hash; the test build keeps the file name and a query.
    expect(url).toMatch(new RegExp(`(^|/)${file}(-[^/.]+)?\\.svg(\\?|$)`));
    expect(url).not.toContain("1x1");
  });

  it.each(["", "zz", "../4x3/se", "se.svg", "4x3/se"])("an unknown or malformed code %j has no flag", (iso) => {
    expect(flagUrl(iso)).toBeUndefined();
  });
});
