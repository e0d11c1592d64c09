/** The lines a band shows: numbered "1: ", "2: " ... only when there is more than one. */
export function numberedErrors(errors: string[]): string[] {
  return errors.length > 1 ? errors.map((e, i) => `${i + 1}: ${e}`) : errors;
}

/** The red band of a sheet's error lines; nothing when there are none. */
export function ErrorBand({ errors }: { errors: string[] | null | undefined }) {
  if (!errors || errors.length === 0) return null;
  return (
    // Never squeezed by the column it sits in; at 12 px on 16 px lines two errors fit in the 64 px.
    // The red is dark enough for white text (4.8:1).
    <div
      role="alert"
      tabIndex={0}
      className="flex flex-col shrink-0 overflow-y-auto text-white"
      style={{ background: "#dc2626", padding: "10px 18px", gap: 5, minHeight: 40, maxHeight: 64 }}
    >
      {numberedErrors(errors).map((line, i) => (
        <p key={i} className="font-family-quolm text-xs shrink-0">
          {line}
        </p>
      ))}
    </div>
  );
}
