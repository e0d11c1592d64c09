import { AppText } from "../../../components/AppText";

export function Spinner({ text }: { text: string }) {
  return (
    <div role="status" className="flex items-center gap-2 py-3">
      <span
        className="inline-block h-4 w-4 animate-spin rounded-full border-2"
        style={{ borderColor: "var(--primary)", borderTopColor: "transparent" }}
      />
      <AppText text={text} />
    </div>
  );
}
