/** The interface's typeface (the style sheet's --font-family-quolm). */
const FONT = '1em "Lexend"';

/**
 * Fetches and decodes the interface's typeface while the splash shows, so that the first screen
 * with text draws in it at once instead of first in the fallback face and then again (the style
 * sheet's faces load only when some text first asks for them).
 */
export function loadInterfaceFont(fonts = typeof document === "undefined" ? undefined : document.fonts): void {
  fonts?.load(FONT).catch(() => undefined);
}
