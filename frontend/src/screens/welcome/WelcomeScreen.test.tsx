// @vitest-environment jsdom
import "../../test/dom";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createStores } from "../../stores";
import { StoresProvider } from "../../stores/context";
import { installFakeBridge } from "../../test/fakeBridge";
import { WelcomeScreen } from "./WelcomeScreen";

afterEach(cleanup);

function showTerms() {
  installFakeBridge();
  const stores = createStores();
  stores.splash.store.setState({ hide_splash: false });
  render(
    <StoresProvider stores={stores}>
      <WelcomeScreen />
    </StoresProvider>,
  );
}

describe("WelcomeScreen", () => {
  it("opens the sign-in sheet for a click that comes before the sheet has loaded", async () => {
    showTerms();
    expect(screen.queryByText("Welcome back")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "I understand" }));
    expect(await screen.findByText("Welcome back", {}, { timeout: 30_000 })).toBeTruthy();
  });
});
