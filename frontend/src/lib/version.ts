/** Compares dotted versions numerically; a part that is not a number counts as 0. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const pa = a.split(".").map(readPart);
  const pb = b.split(".").map(readPart);
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

function readPart(p: string): number {
  return /^\d+$/.test(p.trim()) ? Number(p.trim()) : 0;
}
