import { Outlet } from "@tanstack/react-router";
import { useStore } from "zustand";
import { useStores } from "../../stores/context";
import { ExpiredScreen } from "../expired/ExpiredScreen";
import { WelcomeScreen } from "../welcome/WelcomeScreen";

/** Signed out: welcome; signed in but inactive: expired; otherwise the child route. */
function AuthenticatedLayout() {
  const { account } = useStores();
  const record = useStore(account.store, (s) => s.state);
  if (!account.isAuthenticated()) return <WelcomeScreen />;
  if (record.is_active) return <Outlet />;
  return <ExpiredScreen />;
}

export const component = AuthenticatedLayout;
