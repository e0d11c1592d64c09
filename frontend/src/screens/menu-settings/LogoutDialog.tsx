import { BasicModal, MODAL_DESCRIPTION } from "../../components/BasicModal";
import { AppText } from "../../components/AppText";
import { DANGER_STYLE, DANGER_TEXT, TileButton } from "../../components/TileButton";

export function LogoutDialog({
  isOpen,
  onClose,
  onLogout,
}: {
  isOpen: boolean;
  onClose: () => void;
  onLogout: () => void;
}) {
  return (
    <BasicModal isOpen={isOpen} onClose={onClose}>
      <div
        className="flex flex-col gap-3"
        style={{
          width: 280,
          borderRadius: 16,
          padding: 20,
          background: "var(--card)",
          border: "1px solid var(--border)",
        }}
      >
        <AppText style={{ fontSize: 18, fontWeight: 700 }} text="Are you sure?" />
        <AppText
          id={MODAL_DESCRIPTION}
          style={{ fontSize: 14, opacity: 0.7 }}
          text="Your VPN configuration will be removed. You can sign back in at any time."
        />
        <div className="flex gap-2">
          <TileButton parentStyle="flex-1" text="Cancel" onClick={onClose} />
          <TileButton
            parentStyle="flex-1"
            text="Logout"
            style={DANGER_STYLE}
            textStyle={DANGER_TEXT}
            onClick={onLogout}
          />
        </div>
      </div>
    </BasicModal>
  );
}
