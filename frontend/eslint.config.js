import js from "@eslint/js";
import prettier from "eslint-config-prettier";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      // Scripts and tests run in Node, the interface in the page; some files hold both sides.
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // Stores wired in a cycle: a closure made before the one assignment reads the variable later.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
    },
  },
  // Layout is Prettier's job.
  prettier,
);
