// Loads a still picture for the preview worker from a URL the main thread resolved.
export interface LoadedImage {
  bitmap: ImageBitmap;
  dims: { w: number; h: number };
}

export async function loadImage(url: string, source: string, fetcher: typeof fetch = fetch): Promise<LoadedImage> {
  const res = await fetcher(url);
  if (!res.ok) throw new Error(`asset fetch failed (${res.status}) for ${source}`);
  const bitmap = await createImageBitmap(await res.blob(), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  return { bitmap, dims: { w: bitmap.width, h: bitmap.height } };
}
