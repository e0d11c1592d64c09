import { memo, type CSSProperties, type MouseEventHandler, type ReactNode } from "react";
import { useStore } from "zustand";
import { useStores } from "../stores/context";

export interface AppTextProps {
  id?: string;
  text?: ReactNode;
  /** The inverse text colour (`--text-dark`). */
  light?: boolean;
  className?: string;
  style?: CSSProperties;
  onClick?: MouseEventHandler<HTMLSpanElement>;
  children?: ReactNode;
}

/** Text size from the display's scaling: the higher the scaling, the smaller the text. */
export function sizeClass(pixelRatio: number): string {
  if (pixelRatio >= 2) return "text-xs";
  if (pixelRatio >= 1.25) return "text-sm";
  return "text-base";
}

function AppTextImpl({ id, text, light, className = "", style, onClick, children }: AppTextProps) {
  const ratio = useStore(useStores().pixelRatio.store, (s) => s.pixelRatio);
  return (
    <span
      id={id}
      className={`font-family-quolm font-light ${sizeClass(ratio)} ${className}`}
      style={{ color: light ? "var(--text-dark)" : "var(--text)", ...style }}
      onClick={onClick}
    >
      {text}
      {children}
    </span>
  );
}

export const AppText = memo(AppTextImpl);
