// @vitest-environment jsdom
import "../test/dom";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { createStores, type Stores } from "../stores";
import { StoresProvider } from "../stores/context";
import { AppText, sizeClass } from "./AppText";
import { BasicModal } from "./BasicModal";
import { DeviceList, type Selection } from "./DeviceList";
import { SheetModal, useSheet } from "./SheetModal";
import { Switch } from "./Switch";
import { parseNumberInput, TextInput } from "./TextInput";
import { LogoutDialog } from "../screens/menu-settings/LogoutDialog";
import { ConfirmDialog } from "../screens/wireguard-settings/ConfirmDialog";

afterEach(cleanup);
// The sheet library polls for its element for up to a second after a sheet opens: let that end
// before the test environment goes, or its timer finds no document.
afterAll(() => new Promise((done) => setTimeout(done, 2_000)));

function withStores(ui: ReactNode, stores: Stores = (installFakeBridge(), createStores())) {
  return { stores, ...render(<StoresProvider stores={stores}>{ui}</StoresProvider>) };
}

describe("AppText", () => {
  it.each([
    [1, "text-base"],
    [1.24, "text-base"],
    [1.25, "text-sm"],
    [1.5, "text-sm"],
    [1.99, "text-sm"],
    [2, "text-xs"],
    [2.25, "text-xs"],
  ])("pixel ratio %s gives %s", (ratio, cls) => expect(sizeClass(ratio)).toBe(cls));

  it("follows the pixel-ratio store", () => {
    const { stores } = withStores(<AppText text="hello" />);
    expect(screen.getByText("hello").className).toContain("text-base");
    vi.stubGlobal("devicePixelRatio", 2.25);
    act(() => stores.pixelRatio.updatePixelRatio());
    expect(screen.getByText("hello").className).toContain("text-xs");
  });
});

describe("TextInput", () => {
  it.each([
    ["7000", 7000],
    ["70000", null],
    ["0", null],
    ["", undefined],
    ["12a3", 123],
  ])("number mode with 1..65535 reads %j as %j", (raw, want) =>
    expect(parseNumberInput(raw, { minNumber: 1, maxNumber: 65535 })).toBe(want),
  );

  // A driver's clear sets the value through the element, which React's change tracking does not
  // see: the held text must follow, or the next render brings the old text back under new typing.
  it("follows a value set from outside the keyboard, also across a later render", () => {
    let rerender: () => void = () => {};
    function Password() {
      const [text, setText] = useState("not-the-password");
      const [, setTick] = useState(0);
      rerender = () => setTick((t) => t + 1);
      return <TextInput title="Password" text={text} onChangeText={setText} />;
    }
    withStores(<Password />);
    const input = screen.getByLabelText("Password") as HTMLInputElement;
    act(() => {
      input.value = "";
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });
    act(() => rerender());
    expect(input.value).toBe("");
    fireEvent.change(input, { target: { value: "right" } });
    act(() => rerender());
    expect(input.value).toBe("right");
  });

  it("keeps the last value in range, refuses letters, and submits on Enter without inserting", () => {
    const seen: (number | undefined)[] = [];
    const submits = vi.fn();
    function Port() {
      const [n, setN] = useState<number | undefined>(7000);
      return (
        <TextInput
          title="Port"
          type="number"
          text={n}
          numberRange={{ minNumber: 1, maxNumber: 65535 }}
          onChangeNumber={(v) => {
            seen.push(v);
            setN(v);
          }}
          onSubmit={submits}
        />
      );
    }
    withStores(<Port />);
    const input = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "70000" } });
    expect(input.value).toBe("7000");
    expect(fireEvent.keyDown(input, { key: "x" })).toBe(false);
    expect(fireEvent.keyDown(input, { key: "Backspace" })).toBe(true);
    expect(fireEvent.keyDown(input, { key: "Enter" })).toBe(false);
    expect(submits).toHaveBeenCalledTimes(1);
    fireEvent.change(input, { target: { value: "" } });
    expect(seen).toEqual([undefined]);
  });
});

describe("Switch", () => {
  it.each([
    [{ loading: true, blockWhileLoading: false }, 1],
    [{ loading: true, blockWhileLoading: true }, 0],
    [{ disabled: true }, 0],
  ])("with %j answers %i clicks", (props, calls) => {
    const cb = vi.fn();
    render(<Switch value={false} onChangeCallback={cb} aria-label="s" {...props} />);
    fireEvent.click(screen.getByRole("switch"));
    expect(cb).toHaveBeenCalledTimes(calls);
    if (calls) expect(cb).toHaveBeenCalledWith(true);
  });
});

describe("BasicModal", () => {
  it("closes on Escape and on the overlay, not on a click inside", () => {
    const onClose = vi.fn();
    render(
      <BasicModal isOpen onClose={onClose}>
        <p>inside</p>
      </BasicModal>,
    );
    fireEvent.click(screen.getByText("inside"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("dialog").parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("dialogs", () => {
  it.each([
    [
      "logout",
      <LogoutDialog key="l" isOpen onClose={() => undefined} onLogout={() => undefined} />,
      "Your VPN configuration will be removed. You can sign back in at any time.",
    ],
    [
      "confirm",
      <ConfirmDialog key="c" message="Reset?" onConfirm={() => undefined} ref={(h) => h?.show()} />,
      "Reset?",
    ],
  ])("the %s dialog is described by its text", (_, ui, text) => {
    withStores(ui);
    const id = screen.getByRole("dialog").getAttribute("aria-describedby");
    expect(id && document.getElementById(id)?.textContent).toBe(text);
  });
});

describe("SheetModal", () => {
  function Two({ onDismiss }: { onDismiss: () => void }) {
    const a = useSheet();
    const b = useSheet();
    return (
      <>
        <button onClick={a.open}>open a</button>
        <button onClick={b.open}>open b</button>
        <button onClick={() => a.sheetRef.current?.close()}>close a</button>
        <button onClick={() => b.sheetRef.current?.close()}>close b</button>
        <SheetModal sheetRef={a.sheetRef} textInfo={{ title: "A" }} errors={["x", "y", "z"]} onDismiss={onDismiss}>
          <input aria-label="field" />
        </SheetModal>
        <SheetModal sheetRef={b.sheetRef} textInfo={{ title: "B" }} errors={["only"]} />
      </>
    );
  }

  it("counts open sheets, numbers several errors, and dismisses only on a gesture", async () => {
    const onDismiss = vi.fn();
    const { stores } = withStores(<Two onDismiss={onDismiss} />);
    const count = () => stores.sheetCounter.store.getState().openCount;
    fireEvent.click(screen.getByText("close b"));
    expect(count()).toBe(0);
    fireEvent.click(screen.getByText("open a"));
    fireEvent.click(screen.getByText("open b"));
    expect(count()).toBe(2);
    expect(await screen.findByText("1: x")).toBeTruthy();
    expect(screen.getByText("3: z")).toBeTruthy();
    expect(screen.getByText("only")).toBeTruthy();
    fireEvent.click(screen.getByText("close b"));
    expect(count()).toBe(1);
    // The chevron closes without a dismissal; Escape is a dismissal.
    fireEvent.click(document.querySelector<HTMLButtonElement>(`button[aria-label="Back"]`)!);
    expect(count()).toBe(0);
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("open a"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(count()).toBe(0);
  });
  it("gives focus to its first field when it has opened, unless a field of its own already has it", async () => {
    function Form({ focusSecond, onOpened }: { focusSecond: boolean; onOpened: () => void }) {
      const sheet = useSheet();
      return (
        <>
          <button
            onClick={() => {
              sheet.open();
              // A user quicker than the opening: into the second field before the sheet rests.
              if (focusSecond) setTimeout(() => screen.getByLabelText("second").focus(), 0);
            }}
          >
            open
          </button>
          <SheetModal sheetRef={sheet.sheetRef} textInfo={{ title: "F" }} onOpened={onOpened}>
            <input aria-label="first" />
            <input aria-label="second" />
          </SheetModal>
        </>
      );
    }
    for (const [focusSecond, focused] of [
      [false, "first"],
      [true, "second"],
    ] as const) {
      const onOpened = vi.fn();
      withStores(<Form focusSecond={focusSecond} onOpened={onOpened} />);
      fireEvent.click(screen.getByText("open"));
      if (focusSecond)
        await vi.waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("second"));
      await vi.waitFor(() => expect(onOpened).toHaveBeenCalled());
      expect(document.activeElement?.getAttribute("aria-label")).toBe(focused);
      cleanup();
    }
  });
});

describe("DeviceList", () => {
  it("never selects this device or a protected one, and empties to none", () => {
    let selection: Selection = null;
    function List() {
      const [s, setS] = useState<Selection>(null);
      selection = s;
      return (
        <DeviceList
          data={[
            { id: "a", device_name: "mine", ipv4_address: "10.0.0.2", keys: [] },
            { id: "b", device_name: "", ipv4_address: "10.0.0.3", keys: [] },
            { id: "c", device_name: "kept", ipv4_address: "10.0.0.4", keys: [], block_device_deletion: true },
          ]}
          selectedList={s}
          setSelectedList={setS}
        />
      );
    }
    const bridge = installFakeBridge();
    const stores = createStores();
    void bridge;
    act(() =>
      stores.wireguard.store.setState({
        state: {
          id: "x",
          ipv4_address: "10.0.0.2",
          ipv4_netmask: 32,
          ipv6_address: "fd00::2",
          ipv6_netmask: 128,
          endpoint_port: 51820,
          dns: [],
          keys: { public_key: "p", private_key: "k" },
        },
      }),
    );
    withStores(<List />, stores);
    // The badge's colours as the design fixes them; a blocked row is dimmed as a whole, not part by part.
    const badge = screen.getByText("This device");
    expect([badge.style.color, badge.style.background]).toEqual(["rgb(34, 197, 94)", "rgba(34, 197, 94, 0.2)"]);
    for (const name of ["mine", "kept", "Unknown device"]) {
      const row = screen.getByText(name).closest("button")!;
      expect([row.disabled, row.classList.contains("opacity-40")]).toEqual(Array(2).fill(name !== "Unknown device"));
      const dimmed = [...row.querySelectorAll<HTMLElement>("*")].filter((e) => e.style.opacity !== "");
      expect(dimmed).toEqual([]);
    }
    fireEvent.click(screen.getByText("mine"));
    fireEvent.click(screen.getByText("kept"));
    expect(selection).toBeNull();
    fireEvent.click(screen.getByText("Unknown device"));
    expect(selection).toEqual(["b"]);
    fireEvent.click(screen.getByText("Unknown device"));
    expect(selection).toBeNull();
  });

  it("says so when there are no devices", () => {
    withStores(<DeviceList data={[]} selectedList={null} setSelectedList={() => undefined} />);
    expect(screen.getByText("No devices found")).toBeTruthy();
  });
});
