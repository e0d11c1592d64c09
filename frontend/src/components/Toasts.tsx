// The toast area (loaded after the first render: nothing toasts before a user acts).
import { useEffect, type ReactNode } from "react";
import { toast as sonner, Toaster } from "sonner";
import { setToastSink } from "../lib/toast";
import { Logo } from "./icons";

export function ToastArea({ isDark }: { isDark: boolean }) {
  useEffect(() => {
    setToastSink({
      show: (kind, text) => void sonner[kind](text),
      promise: (work, texts) => void sonner.promise(work, texts),
    });
  }, []);
  const logo: ReactNode = <Logo width={22} height={22} />;
  return (
    <Toaster
      position="top-center"
      duration={3_000}
      theme={isDark ? "dark" : "light"}
      richColors
      className="pointer-events-auto"
      toastOptions={{ className: "select-none cursor-pointer" }}
      icons={{ info: logo, success: logo }}
    />
  );
}

/** Dismisses every toast; the click layer calls it for a click inside a toast. */
export const dismissAll = () => sonner.dismiss();
