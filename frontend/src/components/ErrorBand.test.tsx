// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ErrorBand } from "./ErrorBand";

afterEach(cleanup);

describe("error band", () => {
  it.each([
    [["Too many requests, try again later"], ["Too many requests, try again later"]],
    [
      ["Name taken", "Try again next week", "Unknown error has occurred"],
      ["1: Name taken", "2: Try again next week", "3: Unknown error has occurred"],
    ],
  ])("shows %j as %j", (errors, lines) => {
    render(<ErrorBand errors={errors} />);
    expect(screen.getByRole("alert").childNodes).toHaveLength(lines.length);
    expect([...screen.getByRole("alert").childNodes].map((n) => n.textContent)).toEqual(lines);
  });

  it.each([[null], [undefined], [[]]])("is absent for %j", (errors) => {
    const { container } = render(<ErrorBand errors={errors} />);
    expect(container.innerHTML).toBe("");
  });
});
