import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { displayTexts } from "../../api/client";
import { useIpList } from "../../api/queries";
import { AppText } from "../../components/AppText";
import { DeviceList, type Selection } from "../../components/DeviceList";
import { idsToRemove, RELIST_DELAY_MS, removeButtonLabel } from "../../components/deviceRemoval";
import { ErrorBand } from "../../components/ErrorBand";
import { ClockIcon, LogoMark } from "../../components/icons";
import { ScreenContainer } from "../../components/ScreenContainer";
import { Switch } from "../../components/Switch";
import { DANGER_STYLE, DANGER_TEXT, TileButton } from "../../components/TileButton";
import { TopBar } from "../../components/TopBar";
import { useTimeouts } from "../../hooks/useTimeouts";
import { userMessage } from "../../lib/errors";
import { toast } from "../../lib/toast";
import { tunnel } from "../../native/commands";
import type { AccountInformation, WireGuardDefaultConfig } from "../../native/types";
import { CREDENTIAL_STORE_NOT_ANSWERING, provisionKeptKeys } from "../../session/provision";
import { useStores } from "../../stores/context";
import { pickLocation, removeDevices, switchTunnel } from "./actions";
import { LocationList } from "./LocationList";
import { useLocationList, type LocationCity } from "./locations";

/** Year-month-day in the local time zone. */
export function expiryDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString("sv-SE", {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
  });
}

export function usagePercent(ips: { allocated: number; available: number }): number {
  const total = ips.allocated + ips.available;
  const p = total > 0 ? (ips.allocated / total) * 100 : 0;
  return Math.min(100, Math.max(0, p));
}

/** "Country, City", or the country alone when the two are the same. */
export function placeName(l: { country: string; city: string }): string {
  return l.city !== l.country ? `${l.country}, ${l.city}` : l.country;
}

export function AccountSummary({ account }: { account: AccountInformation }) {
  const { allocated, available } = account.ips;
  return (
    <div className="flex flex-col gap-3 mt-3">
      <div className="flex items-center justify-between">
        <span className="flex items-center gap-2 min-w-0">
          <LogoMark width={20} style={{ color: "var(--primary)" }} />
          <AppText className="truncate" text={account.username || "QuolmVPN"} />
        </span>
        <span className="flex items-center gap-2">
          <ClockIcon size={20} style={{ color: "var(--primary)" }} />
          <AppText text={expiryDate(account.account_expires_at)} />
        </span>
      </div>
      <div className="w-full h-[6px] rounded-full bg-gray-400/40 overflow-hidden">
        <div
          className="h-full rounded-full transition-[width] duration-300"
          style={{ width: `${usagePercent(account.ips)}%`, background: "#5ECC7D" }}
        />
      </div>
      <div className="flex justify-between">
        <div className="flex flex-col min-w-0">
          <AppText className="opacity-70" text="Device" />
          <span className="select-text truncate">
            <AppText text={account.device_name} />
          </span>
        </div>
        <div className="flex flex-col items-end">
          <AppText className="opacity-70" text="Devices" />
          <AppText text={`${allocated} / ${allocated + available}`} />
        </div>
      </div>
    </div>
  );
}

interface StatusRowProps {
  wireguard_info: { status: boolean; loading: boolean };
  switchCallback: (next: boolean) => void;
  wireguard_config: WireGuardDefaultConfig | undefined;
  /** The service cannot be reached: the banner says the controls are unavailable, so they are. */
  unavailable?: boolean;
}

export function StatusRow({ wireguard_info, switchCallback, wireguard_config, unavailable }: StatusRowProps) {
  const where = wireguard_config?.selected_location;
  const [first, second] = where
    ? [wireguard_info.status ? "Connected to" : "Disconnected from", placeName(where)]
    : ["Nothing selected", "Select a location from the list below"];
  return (
    <div className="border-bottom flex flex-row justify-between -mx-3" style={{ width: "auto" }}>
      <div className="flex flex-col min-w-0">
        <AppText className="opacity-70" text={first} />
        <AppText text={second} />
      </div>
      <Switch
        aria-label="VPN"
        value={wireguard_info.status}
        loading={wireguard_info.loading}
        blockWhileLoading
        disabled={!where || unavailable === true}
        onChangeCallback={switchCallback}
      />
    </div>
  );
}

export function DeviceLimitView() {
  const stores = useStores();
  const query = useIpList(true);
  const [removing, setRemoving] = useState(false);
  const [selection, setSelection] = useState<Selection>(null);
  const [errors, setErrors] = useState<string[] | null>(null);

  const later = useTimeouts();

  const remove = async () => {
    setRemoving(true);
    try {
      // This device's record, unread at start, may be stored: it names the device kept and
      // stands in the way of registering another.
      await stores.wireguard.persistence.readAgain().catch(() => {
        throw [CREDENTIAL_STORE_NOT_ANSWERING];
      });
      if (stores.wireguard.get()) return;
      const ids = idsToRemove(selection ?? [], query.data, stores.wireguard.get()?.ipv4_address);
      await removeDevices(
        {
          api: stores.api,
          account: stores.account,
          wireguard: stores.wireguard,
          provisionKeptKeys: (token) => provisionKeptKeys(stores, token),
          tunnel,
        },
        ids,
      );
    } catch (e) {
      setErrors(displayTexts(e));
    } finally {
      setSelection(null);
      void stores.account.fetch();
      later(() => {
        void query.refetch();
        setRemoving(false);
      }, RELIST_DELAY_MS);
    }
  };

  if (errors) return <ErrorBand errors={errors} />;
  if (removing || (query.data === undefined && query.status === "pending")) {
    return <AppText className="block text-center mt-4" text="Loading..." />;
  }
  if (query.data) {
    const n = selection?.length ?? 0;
    const busy = removing || query.isFetching;
    // The list scrolls; the button under it stays in the window.
    return (
      <div className="flex flex-col flex-1 min-h-0">
        <div className="flex-1 min-h-0 overflow-y-auto overflow-x-hidden">
          <DeviceList data={query.data} selectedList={selection} setSelectedList={setSelection} />
        </div>
        <TileButton
          parentStyle="m-[18px] shrink-0"
          text={removeButtonLabel(n)}
          disabled={n === 0 || busy}
          loading={busy}
          style={n > 0 ? DANGER_STYLE : undefined}
          textStyle={n > 0 ? DANGER_TEXT : undefined}
          onClick={() => void remove()}
        />
      </div>
    );
  }
  if (query.status === "error") {
    return (
      <AppText
        className="block text-center mt-4"
        text={userMessage(query.error) ?? (query.error as { message?: string })?.message ?? ""}
      />
    );
  }
  return <AppText className="block text-center mt-4" text="Unknown error, no message received" />;
}

/** Signed in and active: account, tunnel switch, and the server list or the device-limit view. */
export function HomeScreen() {
  const { account, wireguard, connectionStatus, serviceConnection } = useStores();
  const record = useStore(account.store, (s) => s.state);
  const config = useStore(wireguard.store, (s) => s.state);
  const info = useStore(connectionStatus.store);
  const unreachable = useStore(serviceConnection.store, (s) => s.status === "unreachable");
  const locations = useLocationList();
  const [atLimit, setAtLimit] = useState(() => !config && account.getIfMaxDevices());
  useEffect(() => {
    // Start-up timing (scripts/first-render.mjs).
    if (performance.getEntriesByName("quolm:home-render").length === 0) performance.mark("quolm:home-render");
  }, []);
  // eslint-disable-next-line react-hooks/set-state-in-effect -- the limit view is decided anew when the configuration changes
  useEffect(() => setAtLimit(!config && account.getIfMaxDevices()), [config, account]);

  const connect = { connectionStatus, wireguard, tunnel, toastError: toast.error };
  const onPick = (city: LocationCity, country: string) => pickLocation(connect, city, country);

  return (
    <ScreenContainer lower_padding>
      <TopBar />
      <AccountSummary account={record} />
      <StatusRow
        wireguard_info={info}
        switchCallback={(v) => void switchTunnel(connect, v)}
        wireguard_config={config}
        unavailable={unreachable}
      />
      <div className="flex flex-col flex-1 overflow-y-auto overflow-x-hidden -mx-3 min-h-0">
        {atLimit ? (
          <>
            <div className="px-2 py-2 shrink-0">
              <AppText className="block" text="Your account is currently at its device limit." />
              <AppText
                className="block"
                text="To add a new device, please remove and existing one from the list below."
              />
            </div>
            <DeviceLimitView />
          </>
        ) : (
          <div
            aria-disabled={info.loading || unreachable || undefined}
            style={info.loading || unreachable ? { pointerEvents: "none", opacity: 0.6 } : undefined}
          >
            <LocationList list={locations.data} status={locations.status} error={locations.error} onPick={onPick} />
          </div>
        )}
      </div>
    </ScreenContainer>
  );
}

export const component = HomeScreen;
