import { lazy, Suspense, useEffect, useRef, useState, type RefObject } from "react";
import { useStore } from "zustand";
import { AppText } from "../../components/AppText";
import { ErrorBand } from "../../components/ErrorBand";
import { Logo } from "../../components/icons";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useSheet } from "../../components/sheetHandle";
import { TileButton } from "../../components/TileButton";
import { useColorScheme } from "../../hooks/useColorScheme";
import { afterNextPaint } from "../../lib/afterPaint";
import { log } from "../../native/log";
import { useStores } from "../../stores/context";

// The sheet and its animation library load once the terms are drawn, not before the first screen.
const SignInSheet = lazy(async () => ({ default: (await import("./SignInSheet")).SignInSheet }));

/** Opens the sheet as soon as it is mounted when "I understand" was clicked before it had loaded. */
function OpenWhenLoaded({ pendingRef, open }: { pendingRef: RefObject<boolean>; open: () => void }) {
  useEffect(() => {
    if (!pendingRef.current) return;
    pendingRef.current = false;
    open();
  }, [pendingRef, open]);
  return null;
}

const PARAGRAPHS = [
  "We worked hard to limit the information shared between you and us to the strict minimum.",
  "We require certain information to provide our services to you. For example, we require you to provide a username, password and public keys to be able to use our services.",
  "Our application will create an encrypted point-to-point connection between you and our VPN endpoint. Your internet service provider cannot see or tamper with your encrypted data.",
  "We will not monitor or log any traffic while using our services.",
];

/** Signed out: the privacy terms and the way to sign in; the logo alone while the splash lasts. */
export function WelcomeScreen() {
  const stores = useStores();
  const hideSplash = useStore(stores.splash.store, (s) => s.hide_splash);
  // Signed out as far as the credential store could tell: said when it could not.
  const notice = useStore(stores.credentialNotice.store, (s) => s.text);
  const { isDark } = useColorScheme();
  const sheet = useSheet();
  const [sheetLoaded, setSheetLoaded] = useState(false);
  const openPending = useRef(false);
  useEffect(() => (hideSplash ? undefined : afterNextPaint(() => setSheetLoaded(true))), [hideSplash]);
  return (
    <ScreenContainer>
      <div className="flex justify-center">
        <Logo dark={isDark} className="w-[30vw] h-[30vw]" />
      </div>
      {!hideSplash && (
        <div className="flex flex-col flex-1 gap-4 mt-5 min-h-0">
          {notice && (
            <div className="-mx-3">
              <ErrorBand errors={[notice]} />
            </div>
          )}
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
                if (sheet.sheetRef.current) {
                  sheet.open();
                } else {
                  openPending.current = true;
                  setSheetLoaded(true);
                }
              }}
            />
          </div>
        </div>
      )}
      {sheetLoaded && (
        <Suspense fallback={null}>
          <SignInSheet sheet={sheet} />
          <OpenWhenLoaded pendingRef={openPending} open={sheet.open} />
        </Suspense>
      )}
    </ScreenContainer>
  );
}
