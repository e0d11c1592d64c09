import { Outlet } from "@tanstack/react-router";
import { useAccount } from "../stores/account";
import { Splash } from "./Splash";

function AuthenticatedLayout() {
  const signedIn = useAccount((s) => !!s.state.bearer_token);
  return signedIn ? <Outlet /> : <Splash />;
}

export const component = AuthenticatedLayout;
