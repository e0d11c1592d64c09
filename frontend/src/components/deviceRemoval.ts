import type { ApiDevice } from "../api/records";

/** The provider lists a removal's outcome only a moment after answering it. */
export const RELIST_DELAY_MS = 250;

export function removeButtonLabel(selected: number): string {
  if (selected <= 0) return "Remove";
  return selected === 1 ? "Remove 1 device" : `Remove ${selected} devices`;
}

/** The selected ids without the one of this device (as listed), which is never removed. */
export function idsToRemove(
  selected: string[],
  devices: ApiDevice[] | undefined,
  ownIpv4: string | undefined,
): string[] {
  const own = ownIpv4 === undefined ? undefined : devices?.find((d) => d.ipv4_address === ownIpv4)?.id;
  return own === undefined ? [...selected] : selected.filter((id) => id !== own);
}
