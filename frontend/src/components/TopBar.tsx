import { useNavigate, useRouter } from "@tanstack/react-router";
import { useStore } from "zustand";
import { useColorScheme } from "../hooks/useColorScheme";
import { useStores } from "../stores/context";
import type { ServiceConnectionState } from "../stores/serviceConnection";
import { CloseIcon, MenuIcon, WordMark } from "./icons";

export const RECONNECTING = "Reconnecting to the VPN service…";
export const CANT_REACH = "Can't reach the VPN service";

/** The dot's look and text for a reachability state; none while all is well. */
export function statusDot(s: Pick<ServiceConnectionState, "status" | "degraded">) {
  if (s.status === "connected" && !s.degraded) return null;
  if (s.status === "unreachable") return { color: "oklch(63.7% .237 25.331)", pulse: false, text: CANT_REACH };
  return { color: "oklch(82.8% .189 84.429)", pulse: true, text: RECONNECTING };
}

export function ServiceStatusDot() {
  const state = useStore(useStores().serviceConnection.store);
  const dot = statusDot(state);
  if (!dot) return null;
  return (
    <span role="status" aria-label={dot.text} title={dot.text} className="flex items-center">
      <span
        className={`block w-2 h-2 rounded-full ${dot.pulse ? "animate-pulse" : ""}`}
        style={{ background: dot.color }}
      />
    </span>
  );
}

/** The bar over every signed-in screen: word mark, status dot, and the menu or close button. */
export function TopBar({ goBack = false }: { goBack?: boolean }) {
  const { isDark } = useColorScheme();
  const floating = useStore(useStores().floatingWindow.store, (s) => s.floating_window);
  const navigate = useNavigate();
  const router = useRouter();
  return (
    <header
      className="flex flex-row items-center justify-between w-full shrink-0"
      {...(floating ? { "data-quolm-drag-region": "" } : {})}
    >
      <WordMark dark={isDark} width={100} className="pointer-events-none" />
      <div className="flex flex-row items-center gap-2">
        <ServiceStatusDot />
        {goBack ? (
          <button type="button" aria-label="Close" onClick={() => router.history.back()}>
            <CloseIcon size={26} style={{ color: "var(--text)" }} />
          </button>
        ) : (
          <button type="button" aria-label="Menu" onClick={() => void navigate({ to: "/menu_settings" })}>
            <MenuIcon size={26} style={{ color: "var(--text)" }} />
          </button>
        )}
      </div>
    </header>
  );
}
