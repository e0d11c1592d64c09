import { useRouter } from "@tanstack/react-router";
import { createContext, useContext, type ReactNode } from "react";
import type { Stores } from "./index";

const StoresContext = createContext<Stores | null>(null);

/** Gives components outside a router (component tests) their stores. */
export function StoresProvider({ stores, children }: { stores: Stores; children: ReactNode }) {
  return <StoresContext.Provider value={stores}>{children}</StoresContext.Provider>;
}

/** The interface's stores, as the root wired them (the router's context inside the app). */
export function useStores(): Stores {
  const provided = useContext(StoresContext);
  const router = useRouter({ warn: false });
  const stores = provided ?? (router?.options.context as { stores?: Stores } | undefined)?.stores;
  if (!stores) throw new Error("useStores: no stores wired");
  return stores;
}
