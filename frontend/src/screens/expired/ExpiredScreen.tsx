import { useEffect } from "react";
import { AppText } from "../../components/AppText";
import { Logo } from "../../components/icons";
import { ScreenContainer } from "../../components/ScreenContainer";
import { TileButton } from "../../components/TileButton";
import { TopBar } from "../../components/TopBar";
import { ACCOUNT_MANAGEMENT_URL, PRIVACY_POLICY_URL, TERMS_OF_USE_URL } from "../../config";
import { useColorScheme } from "../../hooks/useColorScheme";
import { startPolling } from "../../lib/helpers";
import { toast } from "../../lib/toast";
import { listen } from "../../native/bridge";
import { opener } from "../../native/commands";
import { FOCUS_EVENT } from "../../routes/RootFrame";
import { useStores } from "../../stores/context";

export const POLL_MS = 5_000;

function openPage(url: string): void {
  opener.openUrl(url).then(
    () => toast.success("Opened link"),
    () => toast.error("Failed to open link"),
  );
}

/** Signed in with an inactive account: the provider's pages and a poll for reactivation. */
export function ExpiredScreen() {
  const { account } = useStores();
  const { isDark } = useColorScheme();

  useEffect(() => {
    const poll = () => startPolling(() => account.fetch(), POLL_MS);
    let stop = poll();
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen(FOCUS_EVENT, (focused) => {
      stop();
      if (focused === true) stop = poll();
    }).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
      stop();
    };
  }, [account]);

  const link = "cursor-pointer";
  const linkStyle = { color: "var(--quolm-link)" };
  return (
    <ScreenContainer>
      <TopBar />
      <div className="flex flex-col flex-1 p-3 gap-5 min-h-0">
        <div className="flex flex-col flex-1 items-center justify-center gap-2">
          <Logo dark={isDark} className="w-[30vw] h-[30vw]" />
          <AppText className="!text-xl text-center" text="Account has expired" />
          <AppText className="text-center" text="Get access to our VPN service by subscribing to our service" />
        </div>
        <div className="flex flex-row justify-center gap-5">
          <AppText
            className={link}
            style={linkStyle}
            text="Privacy Policy"
            onClick={() => openPage(PRIVACY_POLICY_URL)}
          />
          <AppText text="and" />
          <AppText className={link} style={linkStyle} text="Terms of Use" onClick={() => openPage(TERMS_OF_USE_URL)} />
        </div>
        <TileButton text="Order Management" onClick={() => openPage(ACCOUNT_MANAGEMENT_URL)} />
      </div>
    </ScreenContainer>
  );
}
