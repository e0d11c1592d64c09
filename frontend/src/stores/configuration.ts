import { invoke } from "../native/bridge";

export const CONFIGURATION_FILE = "configuration.json";
export type ThemeChoice = "light" | "system" | "dark";

/**
 * The settings file as the interface writes it: "Theme" and "FloatingWindow", each {"value": …}.
 * Stateless: every operation opens the file by name (the store plugin keeps one open store per
 * file, shared with the shell) and reads or changes one key; failures reach the caller.
 */
export function createConfigurationStore() {
  const open = () =>
    invoke<number>("plugin:store|load", {
      path: CONFIGURATION_FILE,
      options: { autoSave: true, defaults: {} },
    });
  const get = async (key: string): Promise<unknown> => {
    const rid = await open();
    const answer = await invoke<[unknown, boolean]>("plugin:store|get", { rid, key });
    return Array.isArray(answer) && answer[1] ? answer[0] : undefined;
  };
  const set = async (key: string, value: unknown): Promise<void> => {
    const rid = await open();
    await invoke("plugin:store|set", { rid, key, value });
  };
  const remove = async (key: string): Promise<unknown> => {
    const rid = await open();
    return invoke("plugin:store|delete", { rid, key });
  };
  return {
    async setTheme(theme: ThemeChoice): Promise<void> {
      invoke("plugin:app|set_app_theme", { theme: theme === "system" ? null : theme }).catch((e: unknown) =>
        console.error("set_app_theme:", e),
      );
      await set("Theme", { value: theme });
    },
    getTheme: () => get("Theme"),
    removeTheme: () => remove("Theme"),
    setFloatingWindow: (value: boolean) => set("FloatingWindow", { value }),
    getFloatingWindow: () => get("FloatingWindow"),
    removeFloatingWindow: () => remove("FloatingWindow"),
    async deleteConfiguration(): Promise<void> {
      const rid = await open();
      await invoke("plugin:store|reset", { rid });
    },
  };
}

export type ConfigurationStore = ReturnType<typeof createConfigurationStore>;
