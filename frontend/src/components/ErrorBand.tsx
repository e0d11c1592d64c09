/** The lines a band shows: numbered "1: ", "2: " ... only when there is more than one. */
export function numberedErrors(errors: string[]): string[] {
  return errors.length > 1 ? errors.map((e, i) => `${i + 1}: ${e}`) : errors;
}

/** The red band of a sheet's error lines; nothing when there are none. */
export function ErrorBand({ errors }: { errors: string[] | null | undefined }) {
  if (!errors || errors.length === 0) return null;
  return (
    <div
      role="alert"
      className="flex flex-col overflow-y-auto text-white"
      style={{ background: "#ef4444", padding: "10px 18px", gap: 5, minHeight: 40, maxHeight: 64 }}
    >
      {numberedErrors(errors).map((line, i) => (
        <p key={i} className="text-sm">
          {line}
        </p>
      ))}
    </div>
  );
}
