import {
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent,
  type MouseEventHandler,
  type ReactNode,
  type Ref,
} from "react";
import { AppText } from "./AppText";

export interface TextInputProps {
  title?: string;
  placeholder?: string;
  text?: string | number;
  onChangeText?: (text: string) => void;
  onChangeNumber?: (value: number | undefined) => void;
  type?: "number" | "text";
  numberRange?: { minNumber: number; maxNumber: number };
  maxLength?: number;
  secureTextentry?: boolean;
  onSubmit?: () => void;
  onFocus?: () => void;
  onClick?: MouseEventHandler<HTMLInputElement>;
  disabled?: boolean;
  leadingAccessory?: ReactNode;
  trailingAccessory?: ReactNode;
  inputRef?: Ref<HTMLInputElement>;
  "aria-label"?: string;
}

const EDIT_KEYS = new Set(["Backspace", "Delete", "ArrowLeft", "ArrowRight", "Tab", "Home", "End"]);

/** What a typed change in number mode reports: undefined to clear, null to drop the change. */
export function parseNumberInput(
  raw: string,
  range?: { minNumber: number; maxNumber: number },
): number | undefined | null {
  const digits = raw.replace(/[^0-9]/g, "");
  if (digits === "") return undefined;
  const n = Number.parseInt(digits, 10);
  if (range && (n < range.minNumber || n > range.maxNumber)) return null;
  return n;
}

function fillRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

/** A labelled field; number mode takes digits only and drops changes outside the range. */
export function TextInput(p: TextInputProps) {
  const numberMode = p.type === "number";
  const inputEl = useRef<HTMLInputElement | null>(null);
  const props = useRef(p);
  useLayoutEffect(() => {
    props.current = p;
  });
  useEffect(() => {
    const el = inputEl.current;
    if (!el) return;
    // A value set from outside the keyboard (an automation driver's clear, a filler) passes by
    // React's change tracking; the text field follows what it shows, so the text sent is the
    // text seen and a later render does not bring the old text back.
    const follow = () => {
      const q = props.current;
      if (q.type !== "number" && typeof q.text === "string" && el.value !== q.text) q.onChangeText?.(el.value);
    };
    el.addEventListener("input", follow);
    el.addEventListener("change", follow);
    return () => {
      el.removeEventListener("input", follow);
      el.removeEventListener("change", follow);
    };
  }, []);
  const setRef = (el: HTMLInputElement | null) => {
    inputEl.current = el;
    fillRef(p.inputRef, el);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      p.onSubmit?.();
      return;
    }
    if (!numberMode || e.ctrlKey || e.metaKey || EDIT_KEYS.has(e.key)) return;
    if (!/^[0-9]$/.test(e.key)) e.preventDefault();
  };
  const value = numberMode
    ? p.text === undefined || p.text === null
      ? ""
      : String(p.text)
    : ((p.text as string | undefined) ?? "");
  return (
    <div className="flex flex-col gap-[7px] w-full max-w-96">
      {p.title !== undefined && <AppText className="pl-2" text={p.title} />}
      <div className="relative w-full" style={{ pointerEvents: p.disabled ? "none" : undefined }}>
        {p.leadingAccessory && (
          <span
            className="absolute top-[10px] left-[10px] w-5 h-5 flex items-center justify-center"
            onClick={() => {
              if (!p.disabled) inputEl.current?.focus();
            }}
          >
            {p.leadingAccessory}
          </span>
        )}
        <input
          ref={setRef}
          type={p.secureTextentry ? "password" : "text"}
          inputMode={numberMode ? "numeric" : undefined}
          aria-label={p["aria-label"] ?? p.title}
          placeholder={p.placeholder}
          value={value}
          maxLength={p.maxLength}
          disabled={p.disabled}
          onFocus={p.onFocus}
          onClick={p.onClick}
          onKeyDown={onKeyDown}
          onChange={(e) => {
            if (!numberMode) {
              // A field without a text property reports "" and so becomes controlled with it.
              p.onChangeText?.(p.text === undefined ? "" : e.target.value);
              return;
            }
            const n = parseNumberInput(e.target.value, p.numberRange);
            if (n !== null) p.onChangeNumber?.(n);
          }}
          className="quolm-input w-full text-sm truncate py-[10px] rounded-md border shadow-sm outline-none transition-colors duration-300"
          style={{
            paddingLeft: p.leadingAccessory ? 36 : 12,
            paddingRight: p.trailingAccessory ? 36 : 12,
          }}
        />
        {p.trailingAccessory && (
          <span className="absolute top-[10px] right-[10px] w-5 h-5 flex items-center justify-center">
            {p.trailingAccessory}
          </span>
        )}
      </div>
    </div>
  );
}
