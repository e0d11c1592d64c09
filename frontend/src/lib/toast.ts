export type ToastKind = "error" | "success" | "info";

export interface PromiseTexts {
  loading: string;
  /** Fixed, or made from what the work resolved with. */
  success: string | ((value: unknown) => string);
  error: string;
}

export interface ToastSink {
  show(kind: ToastKind, text: string): void;
  /** One toast for a piece of work: the loading text, then the success or the error text. */
  promise(work: Promise<unknown>, texts: PromiseTexts): void;
}

// Until the toast area has loaded (just after the first render), toasts wait here.
const MAX_WAITING = 20;
const waiting: ((s: ToastSink) => void)[] = [];
const waitingSink: ToastSink = {
  show: (kind, text) => {
    if (kind === "error") console.error(text);
    if (waiting.length < MAX_WAITING) waiting.push((s) => s.show(kind, text));
  },
  promise: (work, texts) => {
    if (waiting.length < MAX_WAITING) waiting.push((s) => s.promise(work, texts));
  },
};

let sink: ToastSink = waitingSink;

/** The toast area registers itself here once it is mounted (and tests may listen). */
export function setToastSink(s: ToastSink | ((kind: ToastKind, text: string) => void)): void {
  sink =
    typeof s === "function" ? { show: s, promise: (work, texts) => void work.catch(() => s("error", texts.error)) } : s;
  for (const deliver of waiting.splice(0)) deliver(sink);
}

/** Toasts for the results of the user's own actions. */
export const toast = {
  error: (text: string) => sink.show("error", text),
  success: (text: string) => sink.show("success", text),
  info: (text: string) => sink.show("info", text),
  promise: (work: Promise<unknown>, texts: PromiseTexts) => sink.promise(work, texts),
};
