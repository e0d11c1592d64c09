// The handle of a SheetModal, apart from the sheet itself: a screen holds the handle from its first
// render while the sheet's module (and its animation library) loads only when it is needed.
import { useCallback, useRef } from "react";

export interface SheetHandle {
  open(): void;
  close(): void;
  snapTo(): void;
}

/** A handle holder for one SheetModal and a stable function that opens it. */
export function useSheet() {
  const sheetRef = useRef<SheetHandle | null>(null);
  const open = useCallback(() => sheetRef.current?.open(), []);
  return { sheetRef, open };
}
