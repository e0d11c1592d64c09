export { WireGuardSettingsScreen, component } from "./WireGuardSettingsScreen";
