export { MenuSettingsScreen, component } from "./MenuSettingsScreen";
