import type { ReactNode, RefObject } from "react";
import { useStore } from "zustand";
import { AppText } from "../../../components/AppText";
import { SheetModal, type SheetHandle } from "../../../components/SheetModal";
import { useStores } from "../../../stores/context";
import type { ConnectionInfoModel } from "./connectionInfoModel";
import { RED, handshakeAgeText, isStale, sizeText, statusCard } from "./texts";

function Card({ label, children, description }: { label: string; children: ReactNode; description?: string }) {
  return (
    <div
      className="flex min-w-0 flex-1 flex-col gap-1"
      style={{ background: "var(--card)", border: "1px solid var(--border)", borderRadius: 10, padding: 10 }}
    >
      <AppText className="!text-xs opacity-70" text={label} />
      <div className="font-family-quolm text-sm" style={{ color: "var(--text)", overflowWrap: "anywhere" }}>
        {children}
      </div>
      {description && <AppText className="!text-xs opacity-70" text={description} />}
    </div>
  );
}

export function ConnectionInfoSheet({
  sheetRef,
  model,
}: {
  sheetRef: RefObject<SheetHandle | null>;
  model: ConnectionInfoModel;
}) {
  const { connectionStatus } = useStores();
  const on = useStore(connectionStatus.store, (s) => s.status);
  const { stats, error } = useStore(model.store);
  const card = statusCard(on, stats);
  const stale = stats ? isStale(stats) : false;
  return (
    <SheetModal
      sheetRef={sheetRef}
      textInfo={{
        title: "Connection Info",
        subtitle: "Live details about your VPN tunnel. Updates every few seconds.",
      }}
      errors={error ? [error] : null}
      onClosed={() => model.close()}
    >
      <div tabIndex={0} className="flex flex-1 min-h-0 flex-col gap-2 overflow-y-auto px-[18px] pb-[18px]">
        <div
          className="flex items-center gap-3"
          style={{ background: "var(--card)", border: "1px solid var(--border)", borderRadius: 10, padding: 10 }}
        >
          <span data-testid="status-dot" style={{ width: 10, height: 10, borderRadius: 5, background: card.dot }} />
          <div className="flex flex-col">
            <AppText style={{ fontWeight: 700 }} text={card.title} />
            <AppText className="!text-xs" text={card.detail} />
          </div>
        </div>
        {stats?.connected && (
          <>
            <Card
              label="Last handshake"
              description="Time since the last successful key exchange with the server. Older than ~3 min usually means the link is stale."
            >
              <span data-stale={stale || undefined} style={stale ? { color: RED } : undefined}>
                {handshakeAgeText(stats)}
                {stale ? " · stale" : ""}
              </span>
            </Card>
            <div className="flex gap-2">
              <Card label="Received">{sizeText(stats.rx_bytes)}</Card>
              <Card label="Sent">{sizeText(stats.tx_bytes)}</Card>
            </div>
            {stats.endpoint != null && (
              <Card label="Server endpoint" description="The VPN server address and port your tunnel is connected to.">
                {stats.endpoint}
              </Card>
            )}
            {stats.peer_public_key != null && (
              <Card
                label="Server public key"
                description="The server's WireGuard public key — identifies the peer this tunnel is paired with."
              >
                {stats.peer_public_key}
              </Card>
            )}
          </>
        )}
      </div>
    </SheetModal>
  );
}
