import { useImperativeHandle, useState, type Ref } from "react";
import { AppText } from "../../components/AppText";
import { BasicModal, MODAL_DESCRIPTION } from "../../components/BasicModal";
import { TileButton } from "../../components/TileButton";

export interface ConfirmDialogHandle {
  show(): void;
  hide(): void;
}

/** Yes/No question; Escape or a click outside closes it without either action. */
export function ConfirmDialog({
  message,
  onConfirm,
  onCancel,
  ref,
}: {
  message: string;
  onConfirm: () => void;
  onCancel?: () => void;
  ref?: Ref<ConfirmDialogHandle>;
}) {
  const [open, setOpen] = useState(false);
  useImperativeHandle(ref, () => ({ show: () => setOpen(true), hide: () => setOpen(false) }), []);
  return (
    <BasicModal isOpen={open} onClose={() => setOpen(false)}>
      <div
        className="flex flex-col gap-4"
        style={{ width: 260, borderRadius: 16, padding: 20, background: "var(--card)" }}
      >
        <AppText id={MODAL_DESCRIPTION} className="text-center" style={{ fontWeight: 700 }} text={message} />
        <div className="flex gap-2">
          <TileButton
            parentStyle="flex-1"
            text="Yes"
            onClick={() => {
              setOpen(false);
              onConfirm();
            }}
          />
          <TileButton
            parentStyle="flex-1"
            text="No"
            onClick={() => {
              setOpen(false);
              onCancel?.();
            }}
          />
        </div>
      </div>
    </BasicModal>
  );
}
