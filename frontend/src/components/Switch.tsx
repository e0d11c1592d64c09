export interface SwitchProps {
  value: boolean;
  onChangeCallback?: (next: boolean) => void;
  loading?: boolean;
  disabled?: boolean;
  blockWhileLoading?: boolean;
  "aria-label"?: string;
}

/** A toggle; blocked while disabled, or while loading when asked to block then. */
export function Switch({ value, onChangeCallback, loading, disabled, blockWhileLoading, ...aria }: SwitchProps) {
  const blocked = !!disabled || (!!blockWhileLoading && !!loading);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-disabled={blocked}
      aria-label={aria["aria-label"]}
      onClick={() => {
        if (!blocked) onChangeCallback?.(!value);
      }}
      className="relative shrink-0 w-11 h-6 rounded-full transition-colors duration-200"
      style={{
        background: value ? "#5ECC7D" : "#9ca3af",
        opacity: blocked ? 0.5 : 1,
        cursor: blocked ? "not-allowed" : "pointer",
      }}
    >
      <span
        className="absolute top-[2px] left-[2px] w-5 h-5 rounded-full bg-white border border-gray-300 transition-transform duration-200"
        style={{ transform: value ? "translateX(20px)" : "translateX(0)" }}
      />
    </button>
  );
}
