export type ToastKind = "error" | "success" | "info";
export type ToastSink = (kind: ToastKind, text: string) => void;

let sink: ToastSink = (kind, text) => {
  if (kind === "error") console.error(text);
};

/** The toast area registers itself here once it is mounted. */
export function setToastSink(s: ToastSink): void {
  sink = s;
}

export const toast = {
  error: (text: string) => sink("error", text),
  success: (text: string) => sink("success", text),
  info: (text: string) => sink("info", text),
};
