import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useSheet } from "../../components/SheetModal";
import { Switch } from "../../components/Switch";
import { TileButton } from "../../components/TileButton";
import { TopBar } from "../../components/TopBar";
import { PRIVACY_POLICY_URL } from "../../config";
import { getPlatform } from "../../lib/helpers";
import { toast } from "../../lib/toast";
import { files, logoutCleanup, opener, tunnel } from "../../native/commands";
import { log } from "../../native/log";
import type { ThemeChoice } from "../../stores/configuration";
import { useStores } from "../../stores/context";
import { LogoutDialog } from "./LogoutDialog";
import { CategoryMenu, Chevron, type MenuCategory, type MenuRow } from "./MenuItem";
import { SegmentedControl } from "./SegmentedControl";
import { signOut } from "../../session/signOut";
import { VersionFooter } from "./VersionFooter";
import { ConnectionInfoSheet } from "./sheets/ConnectionInfoSheet";
import { createConnectionInfoModel } from "./sheets/connectionInfoModel";
import { DebugSheet } from "./sheets/DebugSheet";
import { createDebugModel } from "./sheets/debugModel";
import { DevicesSheet } from "./sheets/DevicesSheet";
import { UsernameSheet } from "./sheets/UsernameSheet";

export const THEMES: ThemeChoice[] = ["light", "system", "dark"];
const themeLabel = (t: string) => t[0]!.toUpperCase() + t.slice(1);

/** The stored theme's index among the choices; "system" for anything unknown or unreadable. */
export async function storedThemeIndex(read: () => Promise<unknown>): Promise<number> {
  try {
    const stored = await read();
    const value = (stored as { value?: unknown } | null | undefined)?.value;
    const i = THEMES.indexOf(value as ThemeChoice);
    return i < 0 ? 1 : i;
  } catch {
    return 1;
  }
}

export function MenuSettingsScreen() {
  const stores = useStores();
  const { account, wireguard, serviceState, configuration, floatingWindow, connectionStatus, splash } = stores;
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const windows = getPlatform() === "windows";

  const hasRecord = useStore(wireguard.store, (s) => s.state !== undefined);
  const active = useStore(account.store, (s) => s.state.is_active);
  const { state, loading_state } = useStore(serviceState.store);
  const floating = useStore(floatingWindow.store, (s) => s.floating_window === true);
  const tunnelOn = useStore(connectionStatus.store, (s) => s.status);

  const debugSheet = useSheet();
  const connectionSheet = useSheet();
  const devicesSheet = useSheet();
  const usernameSheet = useSheet();
  const debug = useMemo(
    () =>
      createDebugModel({
        appLogDir: files.appLogDir,
        readTextLines: files.readTextLines,
        getServiceLogs: tunnel.getServiceLogs,
        exportServiceLogs: tunnel.exportServiceLogs,
        reveal: opener.revealItemInDir,
        logError: log.error,
        progressToast: (work, texts) => toast.promise(work, texts),
      }),
    [],
  );
  const connection = useMemo(
    () => createConnectionInfoModel({ getTunnelStats: tunnel.getTunnelStats, logError: log.error }),
    [],
  );
  useEffect(() => connection.start(), [connection]);
  useEffect(() => connection.onTunnelStatusChange(), [connection, tunnelOn]);

  const themeIndex = useMemo(() => storedThemeIndex(configuration.getTheme), [configuration]);
  const [logoutOpen, setLogoutOpen] = useState(false);

  const categories: MenuCategory[] = [
    {
      title: "Tunnel",
      subtitle: "settings",
      children: [
        {
          title: "WireGuard Settings",
          subtitle: "Change your tunnel settings",
          leadingAccessory: "tunnel",
          trailingAccessory: <Chevron />,
          onClick: () => void navigate({ to: "/wireguard_settings" }),
          blocked: !hasRecord || !active,
        },
        {
          title: "Kill Switch",
          subtitle: "Enforce VPN usage",
          leadingAccessory: "shield",
          trailingAccessory: (
            <Switch
              aria-label="Kill Switch"
              value={state.kill_switch}
              loading={loading_state.kill_switch}
              onChangeCallback={(v) => void serviceState.set_kill_switch(v)}
            />
          ),
        },
        ...(windows
          ? ([
              {
                title: "Auto Connect",
                subtitle: "Enable VPN on device reboot",
                leadingAccessory: "power",
                trailingAccessory: (
                  <Switch
                    aria-label="Auto Connect"
                    value={state.auto_restart === true}
                    loading={loading_state.auto_restart}
                    onChangeCallback={(v) => void serviceState.set_auto_restart(v)}
                  />
                ),
              },
              {
                title: "Connection Info",
                subtitle: "Handshake and transfer details",
                leadingAccessory: "info",
                trailingAccessory: <Chevron />,
                onClick: () => {
                  connection.open();
                  connectionSheet.open();
                },
              },
            ] satisfies MenuRow[])
          : []),
      ],
    },
    {
      title: "Account",
      subtitle: "settings",
      children: [
        {
          title: "Username",
          subtitle: "Change your username",
          leadingAccessory: "user",
          trailingAccessory: <Chevron />,
          onClick: usernameSheet.open,
        },
        {
          title: "Devices",
          subtitle: "List all your devices",
          leadingAccessory: "devices",
          trailingAccessory: <Chevron />,
          onClick: devicesSheet.open,
        },
        {
          title: "Privacy",
          subtitle: "Read our policy",
          leadingAccessory: "lock",
          trailingAccessory: <Chevron />,
          onClick: () => void opener.openUrl(PRIVACY_POLICY_URL).catch((e: unknown) => console.error(e)),
        },
      ],
    },
    {
      title: "App",
      subtitle: "settings",
      children: [
        {
          title: "Debug",
          subtitle: "Show application messages",
          leadingAccessory: "bug",
          trailingAccessory: <Chevron />,
          onClick: () => {
            debug.open();
            debugSheet.open();
          },
        },
        {
          title: "Theme",
          subtitle: "Appearance",
          leadingAccessory: "palette",
          trailingAccessory: (
            <SegmentedControl
              label="Theme"
              segments={THEMES.map(themeLabel)}
              initialIndex={themeIndex}
              onChange={(i) => void configuration.setTheme(THEMES[i]!).catch((e: unknown) => console.error(e))}
            />
          ),
        },
        ...(windows
          ? ([
              {
                title: "Detachable Window",
                subtitle: "Enable floating window",
                leadingAccessory: "window",
                trailingAccessory: (
                  <Switch
                    aria-label="Detachable Window"
                    value={floating}
                    onChangeCallback={(v) => floatingWindow.setFloatingWindow(v)}
                  />
                ),
              },
            ] satisfies MenuRow[])
          : []),
      ],
    },
  ];

  const logout = () => {
    setLogoutOpen(false);
    signOut({
      account,
      wireguard,
      credentialNotice: stores.credentialNotice,
      tunnel,
      logoutCleanup,
      clearQueries: () => queryClient.clear(),
      hideSplash: splash.hideSplash,
      goHome: () => void navigate({ to: "/", replace: true }),
    });
  };

  return (
    <ScreenContainer lower_padding>
      <TopBar goBack />
      <div className="flex flex-1 flex-col gap-5 overflow-y-auto py-3">
        {categories.map((c) => (
          <CategoryMenu key={c.title} category={c} />
        ))}
      </div>
      <div className="flex flex-col items-center gap-2 py-2">
        <TileButton text="Logout" tabIndex={-1} parentStyle="w-40" onClick={() => setLogoutOpen(true)} />
        <VersionFooter />
      </div>
      <LogoutDialog isOpen={logoutOpen} onClose={() => setLogoutOpen(false)} onLogout={logout} />
      <DebugSheet sheetRef={debugSheet.sheetRef} model={debug} />
      <ConnectionInfoSheet sheetRef={connectionSheet.sheetRef} model={connection} />
      <DevicesSheet sheetRef={devicesSheet.sheetRef} />
      <UsernameSheet sheetRef={usernameSheet.sheetRef} />
    </ScreenContainer>
  );
}

export const component = MenuSettingsScreen;
