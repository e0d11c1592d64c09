import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Outlet,
} from "@tanstack/react-router";
import { useEffect } from "react";
import { tunnel } from "../native/commands";
import type { WireGuardConfigurationResponse } from "../native/types";
import { runStartupSequence } from "../session/startup";
import { serviceConnection } from "../stores/serviceConnection";
import { serviceState } from "../stores/serviceState";
import { updates } from "../stores/update";

let firstRenderMarked = false;

function RootFrame() {
  useEffect(() => {
    if (!firstRenderMarked) {
      firstRenderMarked = true;
      performance.mark("quolm:first-render");
    }
    void runStartupSequence();
    updates.startPeriodicCheck();
    const stopMonitor = serviceConnection.startMonitor();
    return () => {
      updates.stopPeriodicCheck();
      stopMonitor();
    };
  }, []);
  return <Outlet />;
}

export const rootRoute = createRootRoute({ component: RootFrame });

export const AuthenticatedRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "_authenticated",
  component: lazyRouteComponent(() => import("../screens/AuthenticatedLayout"), "component"),
});

export const AuthenticatedIndexRoute = createRoute({
  getParentRoute: () => AuthenticatedRoute,
  path: "/",
  component: lazyRouteComponent(() => import("../screens/Home"), "component"),
});

export const AuthenticatedWireguard_settingsRoute = createRoute({
  getParentRoute: () => AuthenticatedRoute,
  path: "/wireguard_settings",
  loader: async (): Promise<WireGuardConfigurationResponse> => {
    try {
      return await tunnel.getConfiguration();
    } catch {
      return { config: null };
    }
  },
  component: lazyRouteComponent(() => import("../screens/WireGuardSettings"), "component"),
});

export const Menu_settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/menu_settings",
  beforeLoad: async () => {
    try {
      await serviceState.fetch_latest();
    } catch (e) {
      console.error(e);
    }
  },
  component: lazyRouteComponent(() => import("../screens/MenuSettings"), "component"),
});

export const routeTree = rootRoute.addChildren([
  AuthenticatedRoute.addChildren([AuthenticatedIndexRoute, AuthenticatedWireguard_settingsRoute]),
  Menu_settingsRoute,
]);

export function buildRouter() {
  return createRouter({ routeTree });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof buildRouter>;
  }
}
