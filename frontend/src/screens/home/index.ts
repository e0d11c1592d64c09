export { HomeScreen, component } from "./HomeScreen";
