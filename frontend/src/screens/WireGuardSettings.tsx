function WireGuardSettingsScreen() {
  return <main data-screen="WireGuardSettings" />;
}

export const component = WireGuardSettingsScreen;
