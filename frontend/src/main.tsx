import "./loadMark";
import "./index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
// Creating the stores starts reading the secret store.
import "./stores/account";
import "./stores/wireguard";
import "./stores/serviceConnection";
import { installKeyGenerator } from "./crypto/keys";
import { buildRouter } from "./routes/router";

const router = buildRouter();

/** Mounts the interface unless the element already has content. */
export function mount(el: HTMLElement | null): boolean {
  if (!el || el.innerHTML !== "") return false;
  createRoot(el).render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
  return true;
}

mount(document.getElementById("root"));
installKeyGenerator();
