import { useEffect, useState } from "react";

/** Side-by-side segments; starts on the first and moves to the initial index once it is known. */
export function SegmentedControl({
  segments,
  initialIndex,
  onChange,
  label,
}: {
  segments: string[];
  initialIndex: Promise<number>;
  onChange: (index: number) => void;
  label?: string;
}) {
  const [selected, setSelected] = useState(0);
  useEffect(() => {
    let live = true;
    initialIndex.then(
      (i) => live && setSelected(i),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [initialIndex]);
  return (
    <div
      role="radiogroup"
      aria-label={label}
      className="flex overflow-hidden"
      style={{ borderRadius: 8, background: "var(--flag-foreground)" }}
    >
      {segments.map((s, i) => (
        <button
          key={s}
          type="button"
          role="radio"
          aria-checked={i === selected}
          onClick={() => {
            setSelected(i);
            onChange(i);
          }}
          className="font-family-quolm"
          style={{
            padding: "4px 8px",
            fontSize: 12,
            color: "var(--text)",
            opacity: i === selected ? 0.5 : 1,
            borderLeft: i === 0 ? "none" : "1px solid var(--border)",
            cursor: "pointer",
          }}
        >
          {s}
        </button>
      ))}
    </div>
  );
}
