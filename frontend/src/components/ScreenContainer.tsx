import type { ReactNode } from "react";

export interface ScreenContainerProps {
  children?: ReactNode;
  lower_padding?: boolean;
  disable_padding?: boolean;
}

/** The whole window: a column over the background gradient. */
export function ScreenContainer({ children, lower_padding, disable_padding }: ScreenContainerProps) {
  const padding = disable_padding ? "" : `${lower_padding ? "pt-[5px]" : "pt-3"} px-3 pb-0`;
  return <div className={`container flex flex-col w-full h-full overflow-hidden ${padding}`}>{children}</div>;
}
