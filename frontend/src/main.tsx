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
// The window's first route is matched and its screens' modules awaited while React gets ready to
// render: the first render then draws the screen instead of waiting for the router's own load. The
// router sees the location settled when it mounts and does not load it again.
router.load().catch((e: unknown) => console.error(e));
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
