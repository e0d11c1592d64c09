// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SegmentedControl } from "./SegmentedControl";

afterEach(cleanup);

describe("SegmentedControl", () => {
  it("starts on the first segment, moves to the initial index, and draws the selected one at 50%", async () => {
    const onChange = vi.fn();
    const initial = Promise.resolve(1);
    render(<SegmentedControl segments={["Light", "System", "Dark"]} initialIndex={initial} onChange={onChange} />);
    const look = () =>
      screen.getAllByRole("radio").map((b) => [b.getAttribute("aria-checked"), b.style.opacity, b.style.fontWeight]);
    expect(look()[0]).toEqual(["true", "0.5", ""]);
    await act(() => initial);
    expect(look()).toEqual([
      ["false", "1", ""],
      ["true", "0.5", ""],
      ["false", "1", ""],
    ]);
    fireEvent.click(screen.getByText("Dark"));
    expect(onChange).toHaveBeenCalledWith(2);
    expect(look()[2]).toEqual(["true", "0.5", ""]);
  });
});
