// The real pixel size of each source, as the preview worker decodes it; the stage overlay reads it.
import type { AssetDims } from "./scene";

const sizes = new Map<string, AssetDims>();
const listeners = new Set<() => void>();
let version = 0;

export function setAssetDims(source: string, d: AssetDims) {
  if (!(d.w > 0) || !(d.h > 0)) return;
  const old = sizes.get(source);
  if (old && old.w === d.w && old.h === d.h) return;
  sizes.set(source, d);
  version++;
  for (const l of listeners) l();
}

export function assetDims(source: string): AssetDims | null {
  return sizes.get(source) ?? null;
}

export function assetDimsVersion(): number {
  return version;
}

export function subscribeAssetDims(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
