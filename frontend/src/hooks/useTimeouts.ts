import { useCallback, useEffect, useRef } from "react";

/**
 * Like setTimeout, but whatever is still pending when the component unmounts is dropped, and a
 * timer asked for after the unmount (say in a `finally` after an await) is never set.
 */
export function useTimeouts(): (step: () => void, ms: number) => void {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(false);
  useEffect(() => {
    const timers = pending.current;
    mounted.current = true;
    return () => {
      mounted.current = false;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);
  return useCallback((step: () => void, ms: number) => {
    if (!mounted.current) return;
    const t = setTimeout(() => {
      pending.current.delete(t);
      step();
    }, ms);
    pending.current.add(t);
  }, []);
}
