import { useState, type RefObject } from "react";
import { displayTexts } from "../../../api/client";
import { SheetModal, type SheetHandle } from "../../../components/SheetModal";
import { TextInput } from "../../../components/TextInput";
import { TileButton } from "../../../components/TileButton";
import { useStores } from "../../../stores/context";

export function UsernameSheet({ sheetRef }: { sheetRef: RefObject<SheetHandle | null> }) {
  const { api, account } = useStores();
  // Taken once, when the menu screen is built; kept while it is shown.
  const [text, setText] = useState(() => account.get().username);
  const [busy, setBusy] = useState(false);
  const [errors, setErrors] = useState<string[] | null>(null);

  async function change(): Promise<void> {
    setErrors(null);
    setBusy(true);
    try {
      // The provider decides what a valid name is.
      await api.renameUser(text);
      account.changeUserName(text);
      sheetRef.current?.close();
    } catch (e) {
      setErrors(displayTexts(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <SheetModal
      sheetRef={sheetRef}
      textInfo={{ title: "Username", subtitle: "You can change your username once a week" }}
      errors={errors}
      onDismiss={() => setErrors(null)}
    >
      <div className="flex flex-1 min-h-0 flex-col gap-4 overflow-y-auto p-[18px]">
        <TextInput title="Username" text={text} onChangeText={setText} />
        <TileButton text="Change" disabled={busy} onClick={() => void change()} />
      </div>
    </SheetModal>
  );
}
