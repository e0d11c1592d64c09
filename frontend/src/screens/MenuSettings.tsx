function MenuSettingsScreen() {
  return <main data-screen="MenuSettings" />;
}

export const component = MenuSettingsScreen;
