import { useState, type RefObject } from "react";
import { useStore } from "zustand";
import { displayTexts } from "../../../api/client";
import { useIpList } from "../../../api/queries";
import { AppText } from "../../../components/AppText";
import { DeviceList, type Selection } from "../../../components/DeviceList";
import { idsToRemove, RELIST_DELAY_MS, removeButtonLabel } from "../../../components/deviceRemoval";
import { SheetModal, type SheetHandle } from "../../../components/SheetModal";
import { DANGER_STYLE, DANGER_TEXT, TileButton } from "../../../components/TileButton";
import { useTimeouts } from "../../../hooks/useTimeouts";
import { isAtDeviceLimit } from "../../../session/keySync";
import { userMessage } from "../../../lib/errors";
import { useStores } from "../../../stores/context";
import { DEVICES_SUBTITLE, DEVICES_SUBTITLE_AT_LIMIT } from "./texts";

/** The sheet's state lives here, beside the sheet, so it outlives the content of one opening. */
export function DevicesSheet({ sheetRef }: { sheetRef: RefObject<SheetHandle | null> }) {
  const { api, account, wireguard } = useStores();
  const atLimit = useStore(account.store, (s) => isAtDeviceLimit(s.state));
  const query = useIpList(false);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<Selection>(null);
  const [errors, setErrors] = useState<string[] | null>(null);
  const later = useTimeouts();

  const relist = () => {
    void query.refetch().finally(() => setLoading(false));
  };

  async function remove(): Promise<void> {
    setErrors(null);
    setLoading(true);
    const ids = idsToRemove(selected ?? [], query.data, wireguard.get()?.ipv4_address);
    try {
      if (ids.length > 0) await api.deleteDevices(ids);
    } catch (e) {
      setErrors(displayTexts(e));
    } finally {
      setSelected(null);
      void account.fetch();
      later(relist, RELIST_DELAY_MS);
    }
  }

  const n = selected?.length ?? 0;
  const error = query.error as { message?: unknown } | null;
  return (
    <SheetModal
      sheetRef={sheetRef}
      textInfo={{ title: "Devices", subtitle: atLimit ? DEVICES_SUBTITLE_AT_LIMIT : DEVICES_SUBTITLE }}
      errors={errors}
      onDismiss={() => {
        setErrors(null);
        setSelected(null);
        later(() => setLoading(true), 100);
      }}
      onOpened={relist}
      onClosed={() => setLoading(true)}
    >
      {/* The list scrolls in what the sheet leaves it; the button stays in the window. */}
      <div className="flex flex-1 min-h-0 flex-col overflow-y-auto">
        {loading ? (
          <AppText className="px-[18px] py-3" text="Loading..." />
        ) : query.data ? (
          <DeviceList data={query.data} selectedList={selected} setSelectedList={setSelected} />
        ) : query.isError ? (
          <AppText
            className="px-[18px] py-3"
            text={userMessage(query.error) ?? (typeof error?.message === "string" ? error.message : "")}
          />
        ) : (
          <AppText className="px-[18px] py-3" text="Unknown error, no message received" />
        )}
      </div>
      <div className="shrink-0 p-[18px]">
        <TileButton
          text={removeButtonLabel(n)}
          loading={loading || query.isFetching}
          disabled={n === 0}
          style={n > 0 ? DANGER_STYLE : undefined}
          textStyle={n > 0 ? DANGER_TEXT : undefined}
          onClick={() => void remove()}
        />
      </div>
    </SheetModal>
  );
}
