// The native side as the end-to-end tests play it: the host's own bootstrap script (read from the
// host's source, so the page sees exactly the host's wire shape) over a scripted message channel,
// the manifest's content security policy (read from the manifest's source), and a static server
// for the production build.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import { extname, join, normalize } from "node:path";

const repo = new URL("../../", import.meta.url).pathname;
export const DIST = join(repo, "frontend/dist");
export const SCREENSHOTS = join(repo, "build/screenshots");

/** The bootstrap the host injects into the top frame, with this run's token and handler name. */
export function bootstrapScript(token: string): string {
  const src = readFileSync(join(repo, "framework/host/gtk/bootstrap.cpp"), "utf8");
  const m = /R"js\(([\s\S]*?)\)js"/.exec(src);
  if (!m) throw new Error("bootstrap script not found in bootstrap.cpp");
  const header = readFileSync(join(repo, "framework/host/gtk/bootstrap.hpp"), "utf8");
  const handler = /kMessageHandler = "([^"]+)"/.exec(header)?.[1];
  if (!handler) throw new Error("message handler name not found in bootstrap.hpp");
  // The platform as the OS plugin reports it by default (a JSON text, as the host writes it).
  return m[1]!.replaceAll("@TOKEN@", token).replaceAll("@HANDLER@", handler).replaceAll("@PLATFORM@", '"windows"');
}

export function messageHandlerName(): string {
  const header = readFileSync(join(repo, "framework/host/gtk/bootstrap.hpp"), "utf8");
  return /kMessageHandler = "([^"]+)"/.exec(header)![1]!;
}

/** The manifest's policy directives, as the asset server sends them (external scripts are 'self'). */
export function manifestCsp(): string {
  const src = readFileSync(join(repo, "manifest/manifest.cpp"), "utf8");
  const body = /SecurityPolicy security_policy\(\) \{([\s\S]*?)\n\}/.exec(src)?.[1];
  if (!body) throw new Error("security_policy() not found in manifest.cpp");
  const list = /policy\.csp = \{([\s\S]*?)\};/.exec(body)![1]!;
  const pairs = [...list.matchAll(/\{"([^"]+)", "([^"]*)"\}/g)].map((p) => `${p[1]} ${p[2]}`);
  if (pairs.length === 0) throw new Error("no directives in security_policy()");
  return pairs.join("; ");
}

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

/** Serves the production build on loopback with the manifest's policy on every answer. */
export async function serveDist(): Promise<{ url: string; server: Server; violations: string[] }> {
  const csp = manifestCsp();
  const violations: string[] = [];
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^\/+/, "");
    const file = join(DIST, path.startsWith("assets/") || path === "favicon.ico" ? path : "index.html");
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": csp,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}/`, server, violations };
}

export const randomToken = () => createHash("sha256").update(String(Math.random())).digest("hex").slice(0, 32);
