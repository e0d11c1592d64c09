import type { RefObject } from "react";
import { useStore } from "zustand";
import { AppText } from "../../../components/AppText";
import { Divider } from "../../../components/DeviceList";
import { SheetModal, type SheetHandle } from "../../../components/SheetModal";
import { TileButton } from "../../../components/TileButton";
import type { DebugModel, LogSource } from "./debugModel";
import { Spinner } from "./Spinner";
import { logSubtitle } from "./texts";

function SourceControl({ model }: { model: DebugModel }) {
  const source = useStore(model.store, (s) => s.source);
  return (
    <div role="tablist" className="flex overflow-hidden" style={{ borderRadius: 8, border: "1px solid var(--border)" }}>
      {(["App", "Service"] as LogSource[]).map((s) => (
        <button
          key={s}
          type="button"
          role="tab"
          aria-selected={s === source}
          onClick={() => model.selectSource(s)}
          className="font-family-quolm"
          style={{
            padding: "2px 10px",
            fontSize: 13,
            background: s === source ? "var(--primary)" : "transparent",
            color: s === source ? "#fff" : "var(--text)",
          }}
        >
          {s}
        </button>
      ))}
    </div>
  );
}

export function DebugSheet({ sheetRef, model }: { sheetRef: RefObject<SheetHandle | null>; model: DebugModel }) {
  const s = useStore(model.store);
  const app = s.source === "App";
  const lines = app ? s.appLines : s.serviceLines;
  const loading = app ? s.appLoading && s.appLines.length === 0 : s.serviceLoading;
  return (
    <SheetModal
      sheetRef={sheetRef}
      textInfo={{ title: "Debug", subtitle: logSubtitle(s.source, lines.length) }}
      errors={s.errorLines}
      onDismiss={() => model.close(true)}
      onClosed={() => model.close(false)}
      headerRight={<SourceControl model={model} />}
    >
      <div tabIndex={0} className="flex flex-1 min-h-0 flex-col overflow-y-auto px-[18px]">
        {loading ? (
          <Spinner text={app ? "Loading..." : "Reading Service logs..."} />
        ) : lines.length === 0 ? (
          <AppText className="py-3" text={app ? "Unknown error, no message received" : "No Service logs found"} />
        ) : (
          lines.map((line, i) => (
            <div key={i}>
              <p
                className="font-family-quolm py-1 text-xs"
                style={{ color: "var(--text)", whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}
              >
                {line}
              </p>
              <Divider />
            </div>
          ))
        )}
      </div>
      <div className="flex shrink-0 gap-2 p-[18px]">
        {app ? (
          <TileButton
            parentStyle="flex-1"
            text="Show file"
            loading={s.appLoading}
            disabled={!!s.errorLines && s.errorLines.length > 0}
            onClick={() => void model.showFile()}
          />
        ) : (
          <>
            <TileButton
              parentStyle="flex-1"
              text="Refresh"
              loading={s.serviceLoading}
              disabled={s.exporting}
              onClick={() => void model.refresh()}
            />
            <TileButton
              parentStyle="flex-1"
              text="Export"
              loading={s.exporting}
              disabled={s.serviceLoading || s.serviceLines.length === 0}
              onClick={() => void model.exportLogs()}
            />
          </>
        )}
      </div>
    </SheetModal>
  );
}
