function HomeScreen() {
  return <main data-screen="Home" />;
}

export const component = HomeScreen;
