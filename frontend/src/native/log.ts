import { invoke } from "./bridge";

// Levels of the native log plugin ("plugin:log|log" with {level, message}).
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;

function write(level: number, message: string): void {
  invoke("plugin:log|log", { level, message }).catch(() => {
    // The log must never fail its caller.
  });
}

export const log = {
  trace: (message: string) => write(LogLevel.trace, message),
  warn: (message: string) => write(LogLevel.warn, message),
  error: (message: string) => write(LogLevel.error, message),
};
