import { memo, type Dispatch, type SetStateAction } from "react";
import { useStore } from "zustand";
import type { ApiDevice } from "../api/records";
import { useStores } from "../stores/context";
import { AppText } from "./AppText";

export type Selection = string[] | null;

export function Divider() {
  return <div className="w-full h-px select-none" style={{ background: "var(--border)" }} />;
}

/** Adds or removes one id; an emptied selection becomes none. */
export function toggleSelection(selection: Selection, id: string): Selection {
  if (selection?.includes(id)) {
    const rest = selection.filter((x) => x !== id);
    return rest.length > 0 ? rest : null;
  }
  return [...(selection ?? []), id];
}

interface DeviceRowProps {
  device: ApiDevice;
  selected: boolean;
  current: boolean;
  blocked: boolean;
  onToggle: (id: string) => void;
}

function DeviceRowImpl({ device, selected, current, blocked, onToggle }: DeviceRowProps) {
  // Names the texts of a blocked row, which the whole row's 40% leaves below AA contrast.
  const marker = blocked ? " device-row-blocked" : "";
  return (
    <button
      type="button"
      disabled={blocked}
      aria-pressed={selected}
      onClick={() => onToggle(device.id)}
      className={`flex w-full items-center gap-[14px] py-[14px] px-[18px] border-0 text-left ${
        blocked ? "opacity-40 cursor-not-allowed" : "cursor-pointer hover:bg-[var(--card2)]"
      }`}
      style={{ background: selected ? "color-mix(in srgb, var(--primary) 10%, transparent)" : undefined }}
    >
      <span
        className="shrink-0 w-5 h-5 rounded-full border-2"
        style={{
          background: selected ? "var(--primary)" : "transparent",
          borderColor: selected ? "var(--primary)" : "var(--border)",
        }}
      />
      <span className="flex flex-col min-w-0">
        <span className="flex items-center gap-2 min-w-0">
          <AppText className={`font-medium truncate${marker}`} text={device.device_name || "Unknown device"} />
          {current && (
            <span
              className="shrink-0 text-[11px] px-2 rounded-[10px]"
              style={{ color: "#22c55e", background: "rgba(34,197,94,0.2)" }}
            >
              This device
            </span>
          )}
        </span>
        {/* Drawn at 60% in the strongest text colour, so that it still reads on a selected row. */}
        <span className={`text-xs opacity-60${marker}`} style={{ color: "var(--quolm-strong-text)" }}>
          {device.ipv4_address}
        </span>
      </span>
    </button>
  );
}

export const DeviceRow = memo(
  DeviceRowImpl,
  (a, b) => a.selected === b.selected && a.current === b.current && a.device.id === b.device.id,
);

export interface DeviceListProps {
  data: ApiDevice[] | undefined;
  selectedList: Selection;
  setSelectedList: Dispatch<SetStateAction<Selection>>;
}

/** The account's devices; this device and protected ones cannot be selected. */
export function DeviceList({ data, selectedList, setSelectedList }: DeviceListProps) {
  const mine = useStore(useStores().wireguard.store, (s) => s.state?.ipv4_address);
  if (!data || data.length === 0) {
    return <AppText className="block text-center opacity-60 my-[30px]" text="No devices found" />;
  }
  const onToggle = (id: string) => setSelectedList((s) => toggleSelection(s, id));
  return (
    <div className="flex flex-col w-full">
      {data.map((d) => {
        const current = mine !== undefined && mine === d.ipv4_address;
        return (
          <div key={d.id}>
            <Divider />
            <DeviceRow
              device={d}
              selected={selectedList?.includes(d.id) ?? false}
              current={current}
              blocked={!!d.block_device_deletion || current}
              onToggle={onToggle}
            />
          </div>
        );
      })}
      <Divider />
    </div>
  );
}
