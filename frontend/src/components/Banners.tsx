import { useRouterState } from "@tanstack/react-router";
import { useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { useStore } from "zustand";
import { opener } from "../native/commands";
import { useStores } from "../stores/context";
import { CloseIcon } from "./icons";

type Edge = "top" | "bottom";

/**
 * A banner lies over the window's edge; while it shows, the screens keep that much room free
 * (ScreenContainer reads --quolm-banner-top / --quolm-banner-bottom), so nothing is hidden under it.
 */
function Reserving({
  edge,
  className,
  style,
  role,
  children,
}: {
  edge: Edge;
  className: string;
  style?: CSSProperties;
  role?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const name = `--quolm-banner-${edge}`;
    const root = document.documentElement.style;
    // Layout boxes, not the sliding transform: the room is there from the first frame.
    const set = () => {
      const px = edge === "top" ? el.offsetTop + el.offsetHeight : window.innerHeight - el.offsetTop;
      root.setProperty(name, `${Math.ceil(px)}px`);
    };
    set();
    const watch = new ResizeObserver(set);
    watch.observe(el);
    window.addEventListener("resize", set);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", set);
      root.removeProperty(name);
    };
  }, [edge]);
  return (
    <div ref={ref} role={role} className={className} style={style}>
      {children}
    </div>
  );
}

/** At the bottom while the tunnel service cannot be reached (not over the menu or a sheet). */
export function ServiceBanner() {
  const { serviceConnection, sheetCounter } = useStores();
  const { status, checking } = useStore(serviceConnection.store);
  const openCount = useStore(sheetCounter.store, (s) => s.openCount);
  const path = useRouterState({ select: (s) => s.location.pathname });
  if (path.startsWith("/menu_settings") || openCount > 0 || status !== "unreachable") return null;
  return (
    <Reserving
      edge="bottom"
      role="alert"
      className="font-family-quolm fixed bottom-0 left-0 right-0 m-2 z-40 flex items-center justify-between gap-2 p-3 rounded-[10px] border backdrop-blur shadow-lg animate-slideDown"
      style={{ background: "rgba(239,68,68,0.15)", borderColor: "rgba(239,68,68,0.4)" }}
    >
      <div className="flex flex-col min-w-0">
        <span className="text-[13px] font-semibold" style={{ color: "var(--quolm-red-text)" }}>
          Can't reach the VPN service
        </span>
        <span className="text-[11px] opacity-70" style={{ color: "var(--text)" }}>
          VPN controls are unavailable.
        </span>
        <span className="text-[11px] opacity-70" style={{ color: "var(--text)" }}>
          Retrying automatically…
        </span>
      </div>
      <button
        type="button"
        tabIndex={-1}
        disabled={checking}
        aria-busy={checking}
        onClick={() => void serviceConnection.check()}
        className="min-w-[72px] flex items-center justify-center gap-1 px-3 py-1 rounded-md text-red-700 bg-red-100 text-sm"
      >
        {checking && (
          <span className="w-3 h-3 rounded-full border-2 border-red-700 border-t-transparent animate-spin" />
        )}
        {checking ? "Retrying" : "Retry"}
      </button>
    </Reserving>
  );
}

/** At the top while the provider offers a newer version for this platform. */
export function UpdateBanner() {
  const { update } = useStores();
  const { isUpdateAvailable, platformInfo, latestVersion } = useStore(update.store);
  if (!isUpdateAvailable || !platformInfo) return null;
  return (
    <Reserving
      edge="top"
      className="font-family-quolm fixed top-0 left-0 right-0 z-50 flex items-center justify-between gap-2 px-3 py-2 shadow-lg animate-slideDown rounded-t-2xl"
      style={{ background: "var(--primary)" }}
    >
      <div className="flex flex-col min-w-0">
        <span className="text-white font-medium text-sm">{`Update Available: v${latestVersion}`}</span>
        <span className="text-white/80 text-xs truncate">{`${platformInfo.name} - ${platformInfo.min_os_version}`}</span>
      </div>
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="text-white text-sm px-3 py-1 rounded-md bg-white/20 hover:bg-white/30"
          onClick={() => opener.openUrl(platformInfo.url).catch(() => undefined)}
        >
          Download
        </button>
        <button type="button" aria-label="Dismiss update notification" onClick={() => update.dismissUpdate()}>
          <CloseIcon size={16} style={{ color: "#ffffff" }} />
        </button>
      </div>
    </Reserving>
  );
}
