import { PersistQueryClientProvider } from "@tanstack/react-query-persist-client";
import { Outlet, useRouter, type ErrorComponentProps } from "@tanstack/react-router";
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { createQueryClient, persistOptions } from "../api/queries";
import { ServiceBanner, UpdateBanner } from "../components/Banners";
import { useColorScheme } from "../hooks/useColorScheme";
import { afterNextPaint } from "../lib/afterPaint";
import { loadInterfaceFont } from "../lib/interfaceFont";
import { listen, type Unlisten } from "../native/bridge";
import { tunnel } from "../native/commands";
import { subscribeKillSwitchStatus, subscribeTunnelEvents } from "../session/nativeEvents";
import { runStartupSequence } from "../session/startup";
import type { Stores } from "../stores";
import { useStores } from "../stores/context";

/** The host's focus event of this window (payload: gained the focus). */
export const FOCUS_EVENT = "quolm://focus-changed";

const ignore = () => undefined;

/** Tab moves the focus only out of text fields. */
function onTabKey(e: KeyboardEvent): void {
  if (e.key !== "Tab") return;
  const t = e.target as HTMLElement | null;
  if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
  e.preventDefault();
  e.stopPropagation();
}

/** Input, start-up sequence and monitors; returns the clean-up. */
export function startRoot(stores: Stores): () => void {
  window.addEventListener("keydown", onTabKey);
  void runStartupSequence(stores);
  stores.update.startPeriodicCheck();
  const stopMonitor = stores.serviceConnection.startMonitor();
  void stores.floatingWindow.load();
  return () => {
    window.removeEventListener("keydown", onTabKey);
    stores.update.stopPeriodicCheck();
    stopMonitor();
  };
}

/** Native events and the initial state; returns the clean-up of what got registered. */
export function subscribeRoot(stores: Stores): () => void {
  const registered: Unlisten[] = [];
  let gone = false;
  const keep = (u: Unlisten) => (gone ? u() : registered.push(u));
  void (async () => {
    const tunnelEvents = await subscribeTunnelEvents(stores);
    keep(tunnelEvents);
    if (!tunnelEvents.complete || gone) return;
    tunnel.getStatus().catch(ignore);
    stores.serviceState.fetch_latest().catch(ignore);
    tunnel.refreshTunnelStatus().catch(ignore);
    // Read again behind the refresh request: the first read fills the store at once, this one with what the service holds after it.
    stores.serviceState.fetch_latest().catch(ignore);
    listen(FOCUS_EVENT, (focused) => {
      if (focused === true) tunnel.refreshTunnelStatus().catch(ignore);
    }).then(keep, ignore);
    subscribeKillSwitchStatus(stores).then(keep, ignore);
  })();
  return () => {
    gone = true;
    for (const u of registered.splice(0)) u();
  };
}

const toasts = () => import("../components/Toasts");
const ToastArea = lazy(async () => ({ default: (await toasts()).ToastArea }));

// Toasts wait in their queue (lib/toast) until the area is mounted after the first frame.
function ToastLayer({ children }: { children: ReactNode }) {
  const { isDark } = useColorScheme();
  const [ready, setReady] = useState(false);
  useEffect(() => afterNextPaint(() => setReady(true)), []);
  return (
    <div
      className="contents"
      onClickCapture={(e) => {
        if ((e.target as Element).closest?.("[data-sonner-toast]")) void toasts().then((t) => t.dismissAll());
      }}
    >
      {ready && (
        <Suspense fallback={null}>
          <ToastArea isDark={isDark} />
        </Suspense>
      )}
      {children}
    </div>
  );
}

/** Always rendered: start-up, subscriptions, the query cache, toasts, the banners and the screen. */
export function RootFrame() {
  const stores = useStores();
  const [queryClient] = useState(createQueryClient);
  const [persist] = useState(persistOptions);
  useState(() => performance.mark("quolm:first-render"));
  useEffect(() => startRoot(stores), [stores]);
  useEffect(() => subscribeRoot(stores), [stores]);
  useEffect(() => afterNextPaint(() => loadInterfaceFont()), []);
  return (
    <PersistQueryClientProvider client={queryClient} persistOptions={persist}>
      <ToastLayer>
        <UpdateBanner />
        <ServiceBanner />
        <Outlet />
      </ToastLayer>
    </PersistQueryClientProvider>
  );
}

/** What a screen that failed to render leaves: a short message and a way back. */
export function RootError({ error, reset }: ErrorComponentProps) {
  const router = useRouter();
  console.error("screen failed:", error);
  return (
    <div className="container flex flex-col items-center justify-center gap-4 w-full h-full p-6 text-center">
      <p style={{ color: "var(--text)" }}>Something went wrong.</p>
      <button
        type="button"
        className="px-4 py-2 rounded-lg border"
        style={{ background: "var(--background-button)", borderColor: "var(--border-button)", color: "var(--text)" }}
        onClick={() => {
          reset();
          void router.navigate({ to: "/" });
        }}
      >
        Back to start
      </button>
    </div>
  );
}
