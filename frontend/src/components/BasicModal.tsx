import { useEffect, useImperativeHandle, useState, type ReactNode, type Ref } from "react";
import { useEscapeKey } from "../hooks/useEscapeKey";

export interface BasicModalHandle {
  show(): void;
  hide(): void;
}

export interface BasicModalProps {
  isOpen?: boolean;
  onClose: () => void;
  children?: ReactNode;
  ref?: Ref<BasicModalHandle>;
}

/** The id of the dialog's text, which a dialog's content gives to the text that describes it. */
export const MODAL_DESCRIPTION = "modal-description";

/** A centred dialog over a grey overlay; Escape or a click outside the dialog calls onClose. */
export function BasicModal({ isOpen = false, onClose, children, ref }: BasicModalProps) {
  const [shown, setShown] = useState(isOpen);
  // eslint-disable-next-line react-hooks/set-state-in-effect -- isOpen wins when it changes; show()/hide() act in between
  useEffect(() => setShown(isOpen), [isOpen]);
  useImperativeHandle(ref, () => ({ show: () => setShown(true), hide: () => setShown(false) }), []);
  useEscapeKey(shown, onClose);
  if (!shown) return null;
  return (
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center rounded-2xl quolm-overlay animate-fadeIn"
      onClick={onClose}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="modal-title"
        aria-describedby={MODAL_DESCRIPTION}
        onClick={(e) => e.stopPropagation()}
      >
        <div id="modal-title" className="mb-4">
          {children}
        </div>
      </div>
    </div>
  );
}
