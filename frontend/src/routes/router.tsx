import { createRootRouteWithContext, createRoute, createRouter, lazyRouteComponent } from "@tanstack/react-router";
import { tunnel } from "../native/commands";
import type { WireGuardConfigurationResponse } from "../native/types";
import type { Stores } from "../stores";
import { RootError, RootFrame } from "./RootFrame";

export interface RouterContext {
  stores: Stores;
}

export const rootRoute = createRootRouteWithContext<RouterContext>()({
  component: RootFrame,
  errorComponent: RootError,
});

export const AuthenticatedRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "_authenticated",
  component: lazyRouteComponent(() => import("../screens/authenticated"), "component"),
});

export const AuthenticatedIndexRoute = createRoute({
  getParentRoute: () => AuthenticatedRoute,
  path: "/",
  component: lazyRouteComponent(() => import("../screens/home"), "component"),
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
  component: lazyRouteComponent(() => import("../screens/wireguard-settings"), "component"),
});

export const Menu_settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/menu_settings",
  beforeLoad: async ({ context }) => {
    try {
      await context.stores.serviceState.fetch_latest();
    } catch (e) {
      console.error(e);
    }
  },
  component: lazyRouteComponent(() => import("../screens/menu-settings"), "component"),
});

export const routeTree = rootRoute.addChildren([
  AuthenticatedRoute.addChildren([AuthenticatedIndexRoute, AuthenticatedWireguard_settingsRoute]),
  Menu_settingsRoute,
]);

export function buildRouter(stores: Stores) {
  return createRouter({ routeTree, context: { stores } });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof buildRouter>;
  }
}
