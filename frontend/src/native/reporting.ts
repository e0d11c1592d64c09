import { invoke } from "./bridge";

export interface ReachabilityReporter {
  reportSuccess(): void;
  reportError(): void;
}

let reporter: ReachabilityReporter | undefined;

/** The reachability store registers itself here when it is created. */
export function setReachabilityReporter(r: ReachabilityReporter | undefined): void {
  reporter = r;
}

function report(ok: boolean): void {
  // Runs after the command settled; never delays or alters the caller's result.
  queueMicrotask(() => {
    try {
      if (ok) reporter?.reportSuccess();
      else reporter?.reportError();
    } catch {
      // ignored
    }
  });
}

/** Calls a native command and tells the reachability store whether the service answered. */
export async function invokeReporting<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let result: T;
  try {
    result = await invoke<T>(cmd, args);
  } catch (e) {
    report(false);
    throw e;
  }
  report(true);
  return result;
}
