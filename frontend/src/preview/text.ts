// Captions for the preview: each caption layer is rasterised once into a bitmap of its wrapping
// box on the main thread, with the five packaged caption faces the export burns captions with,
// and drawn by the worker like any picture. (Faces registered inside a worker are not applied to
// its off-screen text drawing, so rasterising there would fall back to the default serif face.)
import type { TextLayer } from "./scene";

export const BUNDLED_FAMILIES = ["Anton", "Bebas Neue", "Oswald", "Playfair Display", "Poppins"] as const;

// (Windows ascent + descent) / units per em of each packaged face, read from its OS/2 table: the
// page cannot read those metrics itself.
const WIN_LINE_EM: Record<string, number> = {
  Anton: 3550 / 2048,
  "Bebas Neue": 1.3,
  Oswald: 1.702,
  "Playfair Display": 1.41,
  Poppins: 1.762,
};

/** Every rasterising input, joined; equal keys rasterise to equal bitmaps. Opacity is not part of it. */
export function textKey(t: TextLayer): string {
  const marks = (t.bold ? "b" : "") + (t.italic ? "i" : "") + (t.underline ? "u" : "") + (t.strike ? "s" : "") + (t.weight ?? "");
  return (
    "text:" +
    [
      t.text,
      t.fontPx,
      t.color,
      t.align,
      t.font,
      marks,
      t.karaoke ? "k" + t.karaoke.sungChars : "",
      t.letterSpacingPx,
      `${Math.round(t.box.w)}x${Math.round(t.box.h)}`,
      t.outline ? `${t.outline.widthPx} ${t.outline.color}` : "",
      t.shadow ? `${t.shadow.depthPx} ${t.shadow.color}` : "",
      t.bgBox ? `${t.bgBox.color} ${t.bgBox.opacity} ${t.bgBox.paddingPx}` : "",
      t.karaoke ? t.karaoke.secondaryColor : "",
    ].join("|")
  );
}

export interface FontSource {
  family: string;
  data: ArrayBuffer;
}

let fontsPending: Promise<void> | null = null;

/**
 * Registers the packaged faces once per page; a face that fails to load is skipped without
 * stopping the others. Later calls return the same completion, unless the list of faces could not
 * be had (the engine not answering yet): then the next call asks again.
 */
export function loadBundledFonts(target: FontFaceSet, sources: () => Promise<FontSource[]>): Promise<void> {
  if (!fontsPending) {
    fontsPending = (async () => {
      let list: FontSource[] = [];
      try {
        list = await sources();
      } catch {
        fontsPending = null;
        return;
      }
      await Promise.allSettled(
        list.map(async (s) => {
          const face = new FontFace(s.family, s.data);
          await face.load();
          target.add(face);
        }),
      );
    })();
  }
  return fontsPending;
}

type Ctx = OffscreenCanvasRenderingContext2D;

function wrap(ctx: Ctx, text: string, width: number): string[] {
  const lines: string[] = [];
  for (const para of text.split("\n")) {
    const words = para.split(/\s+/).filter((w) => w !== "");
    let line = "";
    for (const w of words) {
      const joined = line === "" ? w : line + " " + w;
      if (line === "" || ctx.measureText(joined).width <= width) line = joined;
      else {
        lines.push(line);
        line = w;
      }
    }
    lines.push(line);
  }
  return lines;
}

export function fontOf(t: TextLayer): string {
  return (t.italic ? "italic " : "") + (t.weight ? `${t.weight} ` : t.bold ? "bold " : "") + `${t.fontPx}px "${t.font}"`;
}

/** The caption's box as straight-alpha RGBA bytes, or null when no 2D context can be made. */
export function rasterizeText(t: TextLayer): { w: number; h: number; data: Uint8Array } | null {
  const W = Math.max(1, Math.round(t.box.w));
  const H = Math.max(1, Math.round(t.box.h));
  const canvas = new OffscreenCanvas(W, H);
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.font = fontOf(t);
  // The export's subtitle renderer sizes a face so that its Windows line (ascent plus descent)
  // spans the font size, where the page sizes the em: scale the em to draw the same glyphs.
  const win = WIN_LINE_EM[t.font];
  if (win) ctx.font = fontOf({ ...t, fontPx: t.fontPx / win });
  else {
    const m = ctx.measureText("Hg");
    const line = (m.fontBoundingBoxAscent ?? 0) + (m.fontBoundingBoxDescent ?? 0);
    if (line > 0 && Number.isFinite(line)) ctx.font = fontOf({ ...t, fontPx: (t.fontPx * t.fontPx) / line });
  }
  (ctx as unknown as { letterSpacing: string }).letterSpacing = `${t.letterSpacingPx || 0}px`;
  ctx.textBaseline = "middle";
  ctx.textAlign = t.align;
  const lines = wrap(ctx, t.text, W);
  // One line per font size, as the export's subtitle renderer steps its lines: the exported file
  // is what ships, so the preview spaces lines as it does.
  const lh = t.fontPx;
  const blockH = lines.length * lh;
  const anchor = t.align === "left" ? 0 : t.align === "right" ? W : W / 2;
  const top = (H - blockH) / 2;
  if (t.bgBox) {
    const bw = Math.max(0, ...lines.map((l) => ctx.measureText(l).width));
    const left = t.align === "left" ? 0 : t.align === "right" ? W - bw : (W - bw) / 2;
    const p = t.bgBox.paddingPx;
    ctx.globalAlpha = t.bgBox.opacity;
    ctx.fillStyle = t.bgBox.color;
    ctx.fillRect(left - p, top - p, bw + 2 * p, blockH + 2 * p);
    ctx.globalAlpha = 1;
  }
  let offset = 0;
  lines.forEach((line, i) => {
    const y = top + lh / 2 + i * lh;
    const shadowOn = () => {
      if (!t.shadow) return;
      ctx.shadowColor = t.shadow.color;
      ctx.shadowOffsetX = t.shadow.depthPx;
      ctx.shadowOffsetY = t.shadow.depthPx;
      ctx.shadowBlur = 0;
    };
    const shadowOff = () => {
      ctx.shadowColor = "transparent";
      ctx.shadowOffsetX = 0;
      ctx.shadowOffsetY = 0;
    };
    shadowOn();
    if (t.outline && t.outline.widthPx > 0) {
      ctx.lineWidth = t.outline.widthPx * 2;
      ctx.lineJoin = "round";
      ctx.strokeStyle = t.outline.color;
      ctx.strokeText(line, anchor, y);
      shadowOff();
    }
    if (t.karaoke) {
      const sung = Math.min(line.length, Math.max(0, t.karaoke.sungChars - offset));
      const full = ctx.measureText(line).width;
      const left = t.align === "left" ? anchor : t.align === "right" ? anchor - full : anchor - full / 2;
      ctx.textAlign = "left";
      ctx.fillStyle = t.color;
      ctx.fillText(line.slice(0, sung), left, y);
      if (t.karaoke.secondaryColor !== "transparent") {
        ctx.fillStyle = t.karaoke.secondaryColor;
        ctx.fillText(line.slice(sung), left + ctx.measureText(line.slice(0, sung)).width, y);
      }
      ctx.textAlign = t.align;
      offset += line.length + 1;
    } else {
      ctx.fillStyle = t.color;
      ctx.fillText(line, anchor, y);
    }
    shadowOff();
    if (t.underline || t.strike) {
      const w = ctx.measureText(line).width;
      const left = t.align === "left" ? anchor : t.align === "right" ? anchor - w : anchor - w / 2;
      const th = Math.max(1, t.fontPx * 0.06);
      ctx.fillStyle = t.color;
      if (t.underline) ctx.fillRect(left, y + t.fontPx * 0.38 - th / 2, w, th);
      if (t.strike) ctx.fillRect(left, y - th / 2, w, th);
    }
  });
  const img = ctx.getImageData(0, 0, W, H);
  return { w: W, h: H, data: new Uint8Array(img.data.buffer, img.data.byteOffset, img.data.byteLength) };
}
