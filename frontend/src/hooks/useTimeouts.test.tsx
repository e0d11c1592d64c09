// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTimeouts } from "./useTimeouts";

afterEach(() => {
  vi.useRealTimers();
});

describe("useTimeouts", () => {
  it.each([
    ["runs a timer while mounted", false, false, 1],
    ["drops a pending timer at unmount", false, true, 0],
    ["never sets a timer asked for after unmount", true, true, 0],
  ])("%s", (_, askAfterUnmount, unmount, runs) => {
    vi.useFakeTimers();
    const step = vi.fn();
    const { result, unmount: end } = renderHook(() => useTimeouts());
    const later = result.current;
    if (!askAfterUnmount) later(step, 100);
    if (unmount) end();
    if (askAfterUnmount) later(step, 100);
    expect(vi.getTimerCount()).toBe(runs);
    vi.advanceTimersByTime(100);
    expect(step).toHaveBeenCalledTimes(runs);
  });
});
