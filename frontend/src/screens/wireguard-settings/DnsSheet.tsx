import { useEffect, useState } from "react";
import { AppText } from "../../components/AppText";
import { TileButton } from "../../components/TileButton";
import { useEscapeKey } from "../../hooks/useEscapeKey";
import { dnsSheetEntries, dnsSheetErrors, filterDnsTyping, isValidIpAddress, serverCount } from "./validation";

const RED = "var(--quolm-red-text)";
// The provider's name servers, as examples.
export const DNS_PLACEHOLDER_SERVERS = ["10.64.0.1", "fd00:64::1"];

export interface DnsSheetProps {
  open: boolean;
  onClose: () => void;
  value: string[];
  defaults: string[];
  onSave: (entries: string[]) => void;
}

/** The DNS servers, one per line, in a bottom panel of its own. */
export function DnsSheet({ open, onClose, value, defaults, onSave }: DnsSheetProps) {
  const [text, setText] = useState("");
  const [errors, setErrors] = useState<string[]>([]);

  useEffect(() => {
    if (!open) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- filled once per opening
    setText(value.join("\n"));
    setErrors([]);
    // Filled once per opening, from the value of that moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a later change of value leaves the open sheet's text alone
  }, [open]);

  useEscapeKey(open, onClose);

  if (!open) return null;
  const entries = dnsSheetEntries(text);
  const invalid = entries.some((e) => !isValidIpAddress(e));

  const save = () => {
    const lines = dnsSheetErrors(entries);
    if (lines.length > 0) {
      setErrors(lines);
      return;
    }
    onSave(entries);
    onClose();
  };

  return (
    <div className="fixed inset-0 z-[90] rounded-2xl quolm-overlay" onClick={onClose}>
      <div
        role="dialog"
        aria-label="DNS settings"
        onClick={(e) => e.stopPropagation()}
        className="absolute inset-x-0 bottom-0 flex flex-col gap-2 p-[18px]"
        style={{ height: "80%", borderRadius: "16px 16px 0 0", background: "var(--background)" }}
      >
        <AppText className="!text-xl" text="DNS" />
        <AppText className="!text-sm" text="One IP address per line. Supports IPv4 and IPv6." />
        <div className="flex items-center justify-between">
          <AppText className="!text-xs" text={serverCount(entries.length)} />
          {invalid && <AppText className="!text-xs" style={{ color: RED }} text="Invalid entries highlighted" />}
        </div>
        <textarea
          aria-label="DNS servers"
          value={text}
          onChange={(e) => {
            setText(filterDnsTyping(e.target.value, text));
            setErrors([]);
          }}
          placeholder={`e.g.\n${DNS_PLACEHOLDER_SERVERS.join("\n")}`}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          className="min-h-0 flex-1 resize-none rounded-md p-2 font-mono text-sm outline-none"
          style={{
            background: "var(--card)",
            color: "var(--text)",
            border: `1px solid ${invalid ? RED : "var(--border)"}`,
          }}
        />
        {errors.map((line) => (
          <AppText key={line} className="!text-xs" style={{ color: RED }} text={line} />
        ))}
        <TileButton
          text="Reset to default"
          onClick={() => {
            if (defaults.length === 0) return;
            setText(defaults.join("\n"));
            setErrors([]);
          }}
        />
        <div className="flex gap-2">
          <TileButton parentStyle="flex-1" text="Cancel" onClick={onClose} />
          <TileButton parentStyle="flex-1" text="Save" disabled={invalid} onClick={save} />
        </div>
      </div>
    </div>
  );
}
