import type { ReactNode } from "react";

export interface ScreenContainerProps {
  children?: ReactNode;
  lower_padding?: boolean;
  disable_padding?: boolean;
}

/**
 * The whole window: a column over the background gradient. A banner over an edge of the window
 * adds its height to that side's padding, so the screen moves out from under it.
 */
export function ScreenContainer({ children, lower_padding, disable_padding }: ScreenContainerProps) {
  const top = disable_padding ? 0 : lower_padding ? 5 : 12;
  const side = disable_padding ? 0 : 12;
  return (
    <div
      className="container flex flex-col w-full h-full overflow-hidden transition-[padding] duration-300 ease-out"
      style={{
        paddingTop: `calc(${top}px + var(--quolm-banner-top, 0px))`,
        paddingBottom: "var(--quolm-banner-bottom, 0px)",
        paddingLeft: side,
        paddingRight: side,
      }}
    >
      {children}
    </div>
  );
}
