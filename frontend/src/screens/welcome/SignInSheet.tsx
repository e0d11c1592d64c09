import { useRef, useState } from "react";
import { displayTexts } from "../../api/client";
import { EyeIcon, EyeOffIcon, GlobeIcon, PersonIcon } from "../../components/icons";
import { SheetModal } from "../../components/SheetModal";
import type { useSheet } from "../../components/sheetHandle";
import { TextInput } from "../../components/TextInput";
import { TileButton } from "../../components/TileButton";
import { errorText } from "../../lib/errors";
import { log } from "../../native/log";
import { useStores } from "../../stores/context";

const BUSY_AFTER_MS = 1_000;

function isTextList(v: unknown): v is string[] {
  return Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === "string");
}

/** User name and password; a sign-in attempt with the provider's texts on failure. */
export function SignInSheet({ sheet }: { sheet: ReturnType<typeof useSheet> }) {
  const { signIn } = useStores();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [errors, setErrors] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const passwordRef = useRef<HTMLInputElement | null>(null);

  const submit = async () => {
    setErrors(null);
    setLoading(true);
    try {
      if (username === "" || password === "") return;
      try {
        await signIn(username, password);
      } catch (e) {
        if (isTextList(e)) {
          setErrors(e);
        } else {
          log.warn(`Login attempt: ${errorText(e)}`);
          setErrors(displayTexts(e));
        }
      }
    } finally {
      setTimeout(() => setLoading(false), BUSY_AFTER_MS);
    }
  };

  const icon = { size: 20, style: { color: "var(--primary)" } };
  return (
    <SheetModal
      sheetRef={sheet.sheetRef}
      textInfo={{
        title: "Welcome back",
        subtitle: "Sign in below to continue protecting your online activities with QuolmVPN.",
      }}
      errors={errors}
      onDismiss={() => setErrors(null)}
    >
      {/* With the error band shown the fields may scroll; the button stays in the window. */}
      <div className="flex flex-1 min-h-0 flex-col gap-[10px] overflow-y-auto px-[18px]">
        <TextInput
          title="Username"
          text={username}
          onChangeText={setUsername}
          leadingAccessory={<PersonIcon {...icon} />}
          onSubmit={() => passwordRef.current?.focus()}
        />
        <TextInput
          title="Password"
          text={password}
          onChangeText={setPassword}
          secureTextentry={!showPassword}
          inputRef={passwordRef}
          leadingAccessory={<GlobeIcon {...icon} />}
          trailingAccessory={
            <button
              type="button"
              tabIndex={-1}
              aria-label={showPassword ? "Hide password" : "Show password"}
              onClick={() => setShowPassword((v) => !v)}
              className="flex"
              style={{ color: "var(--text)" }}
            >
              {showPassword ? <EyeOffIcon size={18} /> : <EyeIcon size={18} />}
            </button>
          }
          onSubmit={() => void submit()}
        />
      </div>
      <div className="shrink-0 m-[18px]">
        <TileButton text="Sign in" loading={loading} onClick={() => void submit()} />
      </div>
    </SheetModal>
  );
}
