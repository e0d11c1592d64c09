// The fetch-release host test's page (src/contract/fetch-release): the interface's HTTP client,
// built like the contract page. The test's build passes --outDir.
import { mergeConfig } from "vite";
import contract from "./vite.contract.config";

export default mergeConfig(contract, { root: "src/contract/fetch-release" });
