import { useState, type ButtonHTMLAttributes } from "react";
import { AppText } from "./AppText";

export interface TileButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  text: string;
  parentStyle?: string;
  textStyle?: string;
  loading?: boolean;
}

/** The red of a button that removes something, with white text. */
export const DANGER_STYLE = { background: "#ef4444", borderColor: "#ef4444", color: "#ffffff" };
/** White on that red is 3.8:1, enough only for large text: the label is large and bold. */
export const DANGER_TEXT = "!text-[19px] !font-bold";

/** The app's button; loading disables and dims it (no spinner). */
export function TileButton({
  text,
  parentStyle = "",
  textStyle = "",
  loading = false,
  disabled,
  className = "",
  style,
  onMouseDown,
  onMouseUp,
  onMouseLeave,
  onTouchStart,
  onTouchEnd,
  ...rest
}: TileButtonProps) {
  const [pressed, setPressed] = useState(false);
  const off = loading || !!disabled;
  return (
    <div className={parentStyle}>
      <button
        type="button"
        {...rest}
        disabled={off}
        className={`font-family-quolm py-2 rounded-lg border w-full cursor-pointer disabled:cursor-not-allowed ${className}`}
        style={{
          borderColor: "var(--border-button)",
          background: "var(--background-button)",
          color: "var(--text)",
          opacity: off || pressed ? 0.5 : 1,
          ...style,
        }}
        onMouseDown={(e) => {
          setPressed(true);
          onMouseDown?.(e);
        }}
        onMouseUp={(e) => {
          setPressed(false);
          onMouseUp?.(e);
        }}
        onMouseLeave={(e) => {
          setPressed(false);
          onMouseLeave?.(e);
        }}
        onTouchStart={(e) => {
          setPressed(true);
          onTouchStart?.(e);
        }}
        onTouchEnd={(e) => {
          setPressed(false);
          onTouchEnd?.(e);
        }}
      >
        <AppText className={textStyle} text={text} style={style?.color ? { color: style.color } : undefined} />
      </button>
    </div>
  );
}
