import "./loadMark";
import "./index.css";
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
// Creating the stores starts reading the secret store.
import "./stores/account";
import "./stores/wireguard";
import "./stores/serviceConnection";
import { installKeyGenerator } from "./crypto/keys";
import { buildRouter } from "./routes/router";

export const router = buildRouter();

/** Mounts the interface unless the element already has content. */
export function mount(el: HTMLElement | null): Root | null {
  if (!el || el.innerHTML !== "") return null;
  const root = createRoot(el);
  root.render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
  return root;
}

export const root = mount(document.getElementById("root"));
installKeyGenerator();
