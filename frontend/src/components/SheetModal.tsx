import { useCallback, useEffect, useImperativeHandle, useRef, useState, type ReactNode, type RefObject } from "react";
import { Sheet } from "react-modal-sheet";
import { useColorScheme } from "../hooks/useColorScheme";
import { useStores } from "../stores/context";
import { AppText } from "./AppText";
import { ErrorBand } from "./ErrorBand";
import { ChevronLeftIcon } from "./icons";
import type { SheetHandle } from "./sheetHandle";

export { useSheet, type SheetHandle } from "./sheetHandle";

export interface SheetModalProps {
  sheetRef: RefObject<SheetHandle | null>;
  textInfo?: { title: string; subtitle?: string };
  children?: ReactNode;
  errors?: string[] | null;
  /** Called after a dismiss gesture (drag down, backdrop click, Escape), not after the chevron. */
  onDismiss?: () => void;
  onClosed?: () => void;
  onOpened?: () => void;
  headerRight?: ReactNode;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea, [tabindex]:not([tabindex="-1"])';

/** The bottom-sheet frame: header with a back chevron, the error band, title block and content. */
export function SheetModal(p: SheetModalProps) {
  const { sheetCounter } = useStores();
  const { isDark } = useColorScheme();
  const [isOpen, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const { onDismiss } = p;

  // The sheet rests at 80% of the window and grows to the whole window on snapTo. Its height is
  // set by the style sheet, not by the library's snap points: those are computed only after the
  // first measurement, so an opening would miss them and jump to the top.
  const [full, setFull] = useState(false);
  // A sheet opens again at its resting height.
  const hide = useCallback(() => {
    setOpen(false);
    setFull(false);
  }, []);
  useImperativeHandle(
    p.sheetRef,
    () => ({
      open: () => setOpen(true),
      close: hide,
      snapTo: () => setFull(true),
    }),
    [hide],
  );
  useEffect(() => {
    if (!isOpen) return;
    sheetCounter.markOpen();
    return () => sheetCounter.markClosed();
  }, [isOpen, sheetCounter]);

  const dismiss = useCallback(() => {
    hide();
    onDismiss?.();
  }, [hide, onDismiss]);

  // Escape dismisses; Tab stays inside the sheet while it is open.
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        dismiss();
        return;
      }
      if (e.key !== "Tab" || !container.current) return;
      const items = [...container.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const inside = container.current.contains(document.activeElement);
      if (!inside || (e.shiftKey && document.activeElement === first)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [isOpen, dismiss]);

  return (
    <Sheet
      isOpen={isOpen}
      onClose={dismiss}
      detent="full"
      avoidKeyboard={false}
      onOpenEnd={() => {
        // A field of the sheet's own that already has focus keeps it: a user who clicked into it
        // while the sheet opened is typing there. No scrolling on focus: the sheet stays where it
        // came to rest.
        const box = container.current;
        if (box && !box.contains(document.activeElement)) {
          box.querySelector<HTMLElement>("input")?.focus({ preventScroll: true });
        }
        p.onOpened?.();
      }}
      onCloseEnd={p.onClosed}
    >
      <Sheet.Container
        ref={container}
        role="dialog"
        aria-modal="true"
        aria-label={p.textInfo?.title}
        className={`quolm-sheet ${full ? "quolm-sheet-full" : ""}`}
        style={{ pointerEvents: isOpen ? "auto" : "none" }}
      >
        <Sheet.Header className="quolm-sheet-header">
          <div className="flex items-center justify-between text-xl">
            <button type="button" tabIndex={-1} aria-label="Back" onClick={hide}>
              <ChevronLeftIcon size={23} style={{ color: isDark ? "#ffffff" : "#2a1835" }} />
            </button>
            {p.headerRight}
          </div>
        </Sheet.Header>
        <Sheet.Content className="quolm-sheet-content">
          {/* Never taller than the part of the sheet under its header, so its end stays in the window. */}
          <div className="flex flex-col max-h-[min(455px,100%)] overflow-y-auto">
            <ErrorBand errors={p.errors} />
            {p.textInfo && (
              <div className="flex flex-col shrink-0 gap-[10px] m-[18px]">
                <AppText className="!text-xl font-normal" text={p.textInfo.title} />
                {p.textInfo.subtitle && <AppText className="!text-sm" text={p.textInfo.subtitle} />}
              </div>
            )}
            <div className="flex flex-col flex-1 min-h-0 overflow-hidden">{p.children}</div>
          </div>
        </Sheet.Content>
      </Sheet.Container>
      <Sheet.Backdrop className="quolm-sheet-backdrop" aria-label="Dismiss" tabIndex={-1} onTap={dismiss} />
    </Sheet>
  );
}
