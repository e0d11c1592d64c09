// What the user sees, checked on every screen and sheet a flow photographs: axe-core's WCAG A/AA
// rules (colour contrast among them), the geometry of open sheets and dialogs, and whether the
// top bar's buttons can be reached.
import axe from "axe-core";
import type { Page } from "playwright-core";

/** A rule that may fail on some elements, and why the design accepts it. */
interface Exception {
  rule: string;
  /** Matches the failing element's selector or its markup. */
  target: RegExp;
  why: string;
}

const EXCEPTIONS: Exception[] = [
  {
    rule: "color-contrast",
    target: /text-white\/80|>Download</,
    why:
      "the update banner's second line (small, white at 80%) and its Download label (white on white " +
      "at 20%) lie on the primary colour, as the design fixes them: 3.9:1",
  },
  {
    rule: "color-contrast",
    target: />Update available: v/,
    why: "the version footer's update line is in the primary colour and small type, as the design fixes it: 3.2:1 on the dark background",
  },
  {
    rule: "color-contrast",
    target: /data-stale/,
    why: "a stale handshake is written in the red the design fixes for it: 3.8:1 on the light card, 4.3:1 on the dark",
  },
  {
    rule: "color-contrast",
    target: /^[^<]*<span[^>]*>This device<\/span>$/,
    why:
      'the "This device" badge is #22c55e on green at 20%, as the design fixes it: 1.7:1 on the light ' +
      "sheet, 5.6:1 on the dark (axe skips it today: it lies in a disabled row)",
  },
  {
    rule: "color-contrast",
    target: /^[^<]*<span class="[^"]*\bdevice-row-blocked\b/,
    why:
      "a blocked device row is a disabled button drawn at 40% as a whole, as the design fixes it: " +
      "2.5:1 light, 3.6:1 dark (axe skips a disabled control's text today)",
  },
  {
    rule: "color-contrast",
    target: /^[^<]*<button[^>]*role="radio" aria-checked="true"[^>]*>(Light|System|Dark)<\/button>$/,
    why: "the selected theme segment is drawn at 50%, as the design fixes it: 3.1:1 light, 3.8:1 dark",
  },
];

const WCAG_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// axe yields between its rules by zero-delay timers: it gets the page's own timers from
// Playwright's clock (its untouched builtins), so it runs while a flow holds the page's clock.
const AXE_SOURCE = `(function (setTimeout, clearTimeout) {
${axe.source}
}).apply(this, (function (t) {
  return [t.setTimeout, t.clearTimeout];
})((globalThis.__pwClock && globalThis.__pwClock.builtins) || globalThis));`;

/**
 * Waits until what moves (sheets sliding, dialogs fading in) has come to rest, with the page's
 * clock held: CSS transitions and animations run on real time and are waited out; what moves by
 * script moves only when `step` lets a frame of page time pass, so a layer counts as at rest when
 * a step leaves it where it was. A toast on its way out is let go first (it fades over what is
 * checked next). Bounded in page time, not in real time.
 */
export async function settle(page: Page, step: () => Promise<void>): Promise<void> {
  let last: string | undefined;
  for (let frames = 0; ; frames++) {
    const now = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll(".react-modal-sheet-container, [role=dialog], [role=alert]")]
        .map((e) => {
          const r = e.getBoundingClientRect();
          return `${r.top},${r.bottom},${getComputedStyle(e).opacity}`;
        })
        .join(";");
      const moving = document
        .getAnimations()
        .some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
      const leaving = document.querySelector('[data-sonner-toast][data-removed="true"]') !== null;
      return { boxes, moving, leaving };
    });
    if (now.moving) {
      await new Promise((r) => setTimeout(r, 50));
      continue;
    }
    if (now.boxes === last && !now.leaving) return;
    if (frames > 600) throw new Error(`still moving after ${frames} frames of page time: ${now.boxes}`);
    last = now.boxes;
    await step();
  }
}

/**
 * Paints every gradient background in one of its two theme colours (or back as it was): axe
 * cannot judge text on a gradient, and the screens' gradients run between these two colours,
 * between which the contrast of a text lies.
 */
async function flattenGradients(page: Page, colour: string | null): Promise<void> {
  await page.evaluate((colour) => {
    for (const e of document.querySelectorAll<HTMLElement>("*")) {
      if (colour === null) {
        if (e.dataset.quolmFlat !== undefined) {
          e.style.removeProperty("background");
          delete e.dataset.quolmFlat;
        }
      } else if (e.dataset.quolmFlat !== undefined || getComputedStyle(e).backgroundImage.includes("gradient")) {
        e.dataset.quolmFlat = "";
        e.style.setProperty("background", colour, "important");
      }
    }
  }, colour);
}

/**
 * One axe-core run on the page as it is, in the page itself: its source goes in once per document.
 * (Playwright's axe wrapper finishes every run in a new blank page, which took more time than the
 * rules; the page has no frames, so nothing is lost.)
 */
async function runAxe(page: Page, runOnly: axe.RunOptions["runOnly"]): Promise<axe.AxeResults> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate((runOnly) => (window as unknown as { axe: typeof axe }).axe.run(document, { runOnly }), runOnly);
}

/**
 * axe-core's WCAG A and AA rules on the page as it is, and its colour-contrast rule again with the
 * gradients painted in each of their end colours; the violations left after the exceptions.
 */
export async function axeViolations(page: Page): Promise<string[]> {
  const violations = [...(await runAxe(page, { type: "tag", values: WCAG_AA })).violations];
  for (const end of ["var(--background)", "var(--bottom-background)"]) {
    await flattenGradients(page, end);
    try {
      const flat = await runAxe(page, { type: "rule", values: ["color-contrast"] });
      violations.push(...flat.violations.map((v) => ({ ...v, help: `${v.help} (gradient at ${end})` })));
    } finally {
      await flattenGradients(page, null);
    }
  }
  const out: string[] = [];
  const seen = new Set<string>();
  for (const v of violations) {
    for (const node of v.nodes) {
      const target = node.target.join(" ");
      if (EXCEPTIONS.some((x) => x.rule === v.id && x.target.test(`${target} ${node.html}`))) continue;
      const line = `${v.id}: ${target}: ${node.failureSummary?.replace(/\s+/g, " ") ?? v.help}`;
      if (!seen.has(line)) out.push(line);
      seen.add(line);
    }
  }
  return out;
}

/**
 * Geometry faults: with every scrolling area of an open sheet or dialog (or, with none open, of
 * the screen) scrolled to its end, each text, control and scrolling area must lie inside the
 * window and must not be cut off by a box that does not scroll; with no sheet or dialog open,
 * every button of the top bar must be the element at its own centre.
 */
export async function geometryFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const H = window.innerHeight;
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      const cs = getComputedStyle(e);
      return r.width > 0 && r.height > 0 && cs.visibility !== "hidden" && cs.opacity !== "0";
    };
    const name = (e: Element) =>
      `${e.tagName.toLowerCase()} "${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40)}"`;
    const scrolls = (e: Element) => /(auto|scroll)/.test(getComputedStyle(e).overflowY);
    const clips = (e: Element) => /(hidden|clip)/.test(getComputedStyle(e).overflowY);

    const layers = [...document.querySelectorAll(".react-modal-sheet-container, [role=dialog]")].filter(shown);
    const roots = layers.length > 0 ? layers : [document.getElementById("root")!];
    for (const root of roots) {
      const all = [root, ...root.querySelectorAll("*")].filter(shown);
      const areas = all.filter(scrolls);
      const scrollers = areas.filter((e) => e.scrollHeight > e.clientHeight + 1);
      const saved = scrollers.map((e) => e.scrollTop);
      for (const s of scrollers) s.scrollTop = s.scrollHeight;
      const leaves = all.filter(
        (e) =>
          e.matches("button, input, textarea, [role=button], [role=switch], svg") ||
          [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== ""),
      );
      for (const box of new Set([...leaves, ...areas])) {
        if (box.closest("svg") && box.tagName.toLowerCase() !== "svg") continue;
        const bottom = box.getBoundingClientRect().bottom;
        let holder: Element | null = box.parentElement;
        let fault = "";
        for (; holder && holder !== document.body; holder = holder.parentElement) {
          const hb = holder.getBoundingClientRect().bottom;
          if (scrolls(holder)) {
            if (bottom > hb + 1) fault = `ends ${Math.round(bottom - hb)} px below the end of its scrolling area`;
            break;
          }
          if (clips(holder) && bottom > hb + 1) {
            fault = `is cut ${Math.round(bottom - hb)} px by ${name(holder)}`;
            break;
          }
        }
        if (!fault && (!holder || holder === document.body) && bottom > H + 1) {
          fault = `ends ${Math.round(bottom - H)} px below the window`;
        }
        if (fault) faults.push(`${name(box)} ${fault}`);
      }
      scrollers.forEach((s, i) => (s.scrollTop = saved[i]!));
    }

    // A sheet rests at 80% of the window's height (focusing its field does not move it).
    for (const sheet of layers.filter((l) => l.matches(".react-modal-sheet-container"))) {
      const top = sheet.getBoundingClientRect().top;
      if (Math.abs(top - H * 0.2) > 2)
        faults.push(`${name(sheet)} rests with its top at ${Math.round(top)} px, not at 20%`);
    }

    // An error band shows each of its lines whole, without scrolling.
    for (const band of document.querySelectorAll("[role=alert]")) {
      const b = band.getBoundingClientRect();
      for (const line of band.querySelectorAll("p")) {
        const r = line.getBoundingClientRect();
        if (r.top < b.top - 1 || r.bottom > b.bottom + 1) faults.push(`${name(line)} is cut by its error band`);
      }
    }

    if (layers.length === 0) {
      for (const b of document.querySelectorAll("header button")) {
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        // A toast is short-lived and any click on it dismisses it: it may lie over the bar.
        if (hit && (b === hit || b.contains(hit) || hit.closest("[data-sonner-toaster]"))) continue;
        faults.push(`${name(b)} of the top bar lies under ${hit ? name(hit) : "nothing"}`);
      }
    }
    return faults;
  });
}
