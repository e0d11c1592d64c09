import { existsSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));

// Static imports and re-exports; type-only ones vanish from the build, import() loads later.
const STATIC_IMPORT = /^\s*(?:import|export)\s+(?!type\s)(?:[^'";]*?\sfrom\s+)?["']([^"']+)["']/gm;

function resolveLocal(from: string, specifier: string): string {
  const base = join(dirname(from), specifier);
  const found = [`${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find(existsSync);
  if (!found) throw new Error(`cannot resolve ${specifier} from ${from}`);
  return found;
}

/** What the entry script pulls in before anything runs: our files and the packages. */
function startupGraph(entry: string): { files: string[]; packages: string[] } {
  const files = new Set<string>();
  const packages = new Set<string>();
  const todo = [entry];
  while (todo.length > 0) {
    const file = todo.pop()!;
    if (files.has(file)) continue;
    files.add(file);
    for (const [, specifier] of readFileSync(file, "utf8").matchAll(STATIC_IMPORT)) {
      if (specifier!.startsWith(".")) {
        if (!/\.css$/.test(specifier!)) todo.push(resolveLocal(file, specifier!));
      } else {
        packages.add(
          specifier!.startsWith("@") ? specifier!.split("/").slice(0, 2).join("/") : specifier!.split("/")[0]!,
        );
      }
    }
  }
  return { files: [...files].map((f) => relative(SRC, f)), packages: [...packages] };
}

describe("the entry script's static module graph", () => {
  const graph = startupGraph(join(SRC, "main.tsx"));

  it("holds none of the screens: each loads when its route is entered", () => {
    expect(graph.files).toContain("routes/router.tsx");
    expect(graph.files.filter((f) => f.startsWith("screens/"))).toEqual([]);
  });

  it("leaves the HTTP client's library to the first provider request", () => {
    expect(graph.packages).not.toContain("axios");
    expect(graph.files).not.toContain("api/http.ts");
  });
});
