import { createStore } from "zustand/vanilla";

export interface CredentialNoticeState {
  /** What the welcome screen tells about the system's credential store, or null. */
  text: string | null;
}

/** Why a signed-out screen may not be what the credential store holds (a read or a sign-out that failed). */
export function createCredentialNoticeStore() {
  const store = createStore<CredentialNoticeState>()(() => ({ text: null }));
  return {
    store,
    show: (text: string) => store.setState({ text }),
    clear: () => store.setState({ text: null }),
  };
}

export type CredentialNoticeStore = ReturnType<typeof createCredentialNoticeStore>;
