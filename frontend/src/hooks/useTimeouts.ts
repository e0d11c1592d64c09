import { useCallback, useEffect, useRef } from "react";

/** Like setTimeout, but whatever is still pending when the component unmounts is dropped. */
export function useTimeouts(): (step: () => void, ms: number) => void {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pending.current;
    return () => {
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);
  return useCallback((step: () => void, ms: number) => {
    const t = setTimeout(() => {
      pending.current.delete(t);
      step();
    }, ms);
    pending.current.add(t);
  }, []);
}
