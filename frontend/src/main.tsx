import "./loadMark";
import "./firstScreen";
import "./index.css";
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
import { installKeyGenerator } from "./crypto/keys";
import { installPixelRatioWatcher } from "./lib/pixelRatio";
import { buildRouter } from "./routes/router";
import { createStores } from "./stores";
import { StoresProvider } from "./stores/context";

// The interface's one set of stores; the persisted ones start reading the secret store here.
export const stores = createStores();
export const router = buildRouter(stores);
installPixelRatioWatcher(stores.pixelRatio);

/** Mounts the interface unless the element already has content. */
export function mount(el: HTMLElement | null): Root | null {
  if (!el || el.innerHTML !== "") return null;
  const root = createRoot(el);
  root.render(
    <StrictMode>
      <StoresProvider stores={stores}>
        <RouterProvider router={router} />
      </StoresProvider>
    </StrictMode>,
  );
  return root;
}

export const root = mount(document.getElementById("root"));
installKeyGenerator();
