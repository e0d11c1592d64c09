import { useStore } from "zustand";
import { AppText } from "../../components/AppText";
import { Logo } from "../../components/icons";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useSheet } from "../../components/SheetModal";
import { TileButton } from "../../components/TileButton";
import { useColorScheme } from "../../hooks/useColorScheme";
import { log } from "../../native/log";
import { useStores } from "../../stores/context";
import { SignInSheet } from "./SignInSheet";

const PARAGRAPHS = [
  "We worked hard to limit the information shared between you and us to the strict minimum.",
  "We require certain information to provide our services to you. For example, we require you to provide a username, password and public keys to be able to use our services.",
  "Our application will create an encrypted point-to-point connection between you and our VPN endpoint. Your internet service provider cannot see or tamper with your encrypted data.",
  "We will not monitor or log any traffic while using our services.",
];

/** Signed out: the privacy terms and the way to sign in; the logo alone while the splash lasts. */
export function WelcomeScreen() {
  const hideSplash = useStore(useStores().splash.store, (s) => s.hide_splash);
  const { isDark } = useColorScheme();
  const sheet = useSheet();
  return (
    <ScreenContainer>
      <div className="flex justify-center">
        <Logo dark={isDark} className="w-[30vw] h-[30vw]" />
      </div>
      {!hideSplash && (
        <div className="flex flex-col flex-1 gap-4 mt-5 min-h-0">
          <div tabIndex={0} className="flex flex-col gap-5 overflow-y-auto min-h-0 flex-1">
            {PARAGRAPHS.map((p) => (
              <AppText key={p} text={p} />
            ))}
            <AppText className="!font-medium" text="Please note: QuolmVPN is a paid service." />
          </div>
          <div className="pb-3">
            <TileButton
              text="I understand"
              onClick={() => {
                log.trace("Open sign in modal");
                sheet.open();
              }}
            />
          </div>
        </div>
      )}
      <SignInSheet sheet={sheet} />
    </ScreenContainer>
  );
}
