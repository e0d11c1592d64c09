import { getRouteApi, useNavigate, useRouter } from "@tanstack/react-router";
import { useRef, useState } from "react";
import { useStore } from "zustand";
import { AppText } from "../../components/AppText";
import { ChevronLeftIcon } from "../../components/icons";
import { ScreenContainer } from "../../components/ScreenContainer";
import { Switch } from "../../components/Switch";
import { TextInput } from "../../components/TextInput";
import { TileButton } from "../../components/TileButton";
import { toast } from "../../lib/toast";
import { clipboard, tunnel } from "../../native/commands";
import type { GetWireGuardConfigurationResponse } from "../../native/types";
import { useStores } from "../../stores/context";
import { Icon } from "../menu-settings/icons";
import { ConfirmDialog, type ConfirmDialogHandle } from "./ConfirmDialog";
import { DnsSheet } from "./DnsSheet";
import {
  ENDPOINT_PORT,
  KEEP_ALIVE,
  LISTEN_PORT,
  MTU,
  checkSave,
  fieldsFromConfig,
  resetFields,
  splitDns,
  type NumberField,
  type SettingsFields,
} from "./validation";

// Through the router's accessor, so that this screen does not import the route tree.
const route = getRouteApi("/_authenticated/wireguard_settings");

function Header() {
  const router = useRouter();
  const navigate = useNavigate();
  return (
    <header className="flex shrink-0 px-3 pt-3">
      <button
        type="button"
        className="flex items-center gap-2"
        onClick={() => {
          if (router.history.canGoBack()) router.history.back();
          else void navigate({ to: "/menu_settings" });
        }}
      >
        <ChevronLeftIcon size={22} style={{ color: "var(--text)" }} />
        <AppText className="!text-lg" text="WireGuard Settings" />
      </button>
    </header>
  );
}

function NumberInput({
  field,
  value,
  onChange,
}: {
  field: NumberField;
  value: number | undefined;
  onChange: (v: number | undefined) => void;
}) {
  return (
    <TextInput
      type="number"
      title={field.label}
      placeholder={field.placeholder}
      text={value}
      maxLength={field.maxDigits}
      numberRange={field.typing && { minNumber: field.typing[0], maxNumber: field.typing[1] }}
      onChangeNumber={onChange}
    />
  );
}

export function WireGuardSettings({ config }: { config: GetWireGuardConfigurationResponse }) {
  const { wireguard } = useStores();
  const record = useStore(wireguard.store, (s) => s.state);
  const publicKey = record?.keys.public_key ?? "";
  const [fields, setFields] = useState<SettingsFields>(() => fieldsFromConfig(config));
  const [busy, setBusy] = useState(false);
  const [dnsOpen, setDnsOpen] = useState(false);
  const confirm = useRef<ConfirmDialogHandle>(null);
  const set = (over: Partial<SettingsFields>) => setFields((f) => ({ ...f, ...over }));

  async function save(): Promise<void> {
    const checked = checkSave(fields);
    if (!checked.ok) {
      toast.error(checked.message);
      return;
    }
    setBusy(true);
    const work = tunnel.setOptional(checked.config);
    toast.promise(work, {
      loading: "Applying request...",
      // A refusal in the reply is still an answer, shown in the success style.
      success: (reply) => {
        const r = reply as { status?: unknown; message?: unknown } | null;
        return r?.status === false && typeof r.message === "string" && r.message !== ""
          ? `Error: ${r.message}`
          : "Applied";
      },
      error: "Failed to apply",
    });
    try {
      await work;
    } catch {
      // the toast told the user
    } finally {
      setBusy(false);
    }
  }

  const copyKey = () => {
    if (!publicKey) return;
    clipboard.writeText(publicKey).then(
      () => toast.success("Copied to clipboard"),
      () => toast.error("Failed to copy to clipboard"),
    );
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-1 flex-col gap-3 overflow-y-auto px-3 py-3">
        <AppText style={{ fontSize: 20 }} text="Interface" />
        <TextInput
          title="Public Key"
          text={publicKey}
          onClick={copyKey}
          trailingAccessory={
            <button type="button" aria-label="Copy public key" onClick={copyKey}>
              <Icon name="copy" size={18} color="var(--text)" />
            </button>
          }
        />
        <TextInput title="DNS" text={fields.dns} onClick={() => setDnsOpen(true)} />
        <div className="flex gap-2">
          <NumberInput field={LISTEN_PORT} value={fields.listenPort} onChange={(listenPort) => set({ listenPort })} />
          <NumberInput field={MTU} value={fields.mtu} onChange={(mtu) => set({ mtu })} />
        </div>
        <AppText style={{ fontSize: 20 }} text="Peer" />
        <div className="flex gap-2">
          <NumberInput field={KEEP_ALIVE} value={fields.keepAlive} onChange={(keepAlive) => set({ keepAlive })} />
          <NumberInput
            field={ENDPOINT_PORT}
            value={fields.endpointPort}
            onChange={(endpointPort) => set({ endpointPort })}
          />
        </div>
        <div className="flex items-center justify-between">
          <AppText text="Allow Local Network Access" />
          <Switch
            aria-label="Allow Local Network Access"
            value={fields.allowLan}
            onChangeCallback={(allowLan) => set({ allowLan })}
          />
        </div>
      </div>
      <div className="flex">
        <TileButton
          parentStyle="flex-1"
          text="Reset"
          disabled={busy}
          style={{ background: "var(--border-button)", borderRadius: 0 }}
          onClick={() => confirm.current?.show()}
        />
        <TileButton
          parentStyle="flex-1"
          text="Save"
          disabled={busy}
          style={{ borderRadius: 0 }}
          onClick={() => void save()}
        />
      </div>
      <ConfirmDialog
        ref={confirm}
        message="Reset settings?"
        onConfirm={() => {
          setFields(resetFields(wireguard.get()?.dns));
          toast.info("Reset settings!");
        }}
      />
      <DnsSheet
        open={dnsOpen}
        onClose={() => setDnsOpen(false)}
        value={splitDns(fields.dns)}
        defaults={record?.dns ?? config.dns ?? []}
        onSave={(entries) => set({ dns: entries.join(", ") })}
      />
    </div>
  );
}

function NoConfiguration() {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 px-6 text-center">
      <Icon name="alert" size={64} />
      <AppText text="No configuration was found" />
      <AppText className="!text-sm" text="Please select a location before continuing" />
    </div>
  );
}

export function WireGuardSettingsScreen() {
  const { config } = route.useLoaderData();
  return (
    <ScreenContainer disable_padding>
      <Header />
      {config ? <WireGuardSettings config={config} /> : <NoConfiguration />}
    </ScreenContainer>
  );
}

export const component = WireGuardSettingsScreen;
