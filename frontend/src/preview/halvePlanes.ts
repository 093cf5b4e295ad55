// Decoded planes at half their size, for a layer that is drawn at half its source's size or less.
//
// During playback the monitor draws at its displayed size, often half the source's or less, yet
// every frame's planes were uploaded whole: on a software GL the upload cost as much as all the
// drawing. Each 2x2 block becomes one sample (its mean), which is what a minified draw shows, so
// the picture is the same, a quarter of the bytes are uploaded, and a shrink to less than half
// aliases less than the GPU's two-tap sampling did.
import type { YuvPlanes } from "./renderer";

/** Whether a layer drawn `drawnW` x `drawnH` device pixels from `srcW` x `srcH` source pixels loses nothing when fed half-size planes. */
export function halvingKeepsDetail(drawnW: number, drawnH: number, srcW: number, srcH: number): boolean {
  return drawnW > 0 && drawnH > 0 && drawnW * 2 <= srcW && drawnH * 2 <= srcH;
}

// Averages each 2x2 block of a plane of `channels` interleaved bytes per sample into `out` at
// `at`, tightly packed; an odd last column or row is averaged with itself. Returns the bytes written.
function halvePlane(src: Uint8Array, offset: number, stride: number, w: number, h: number, channels: 1 | 2, out: Uint8Array, at: number): number {
  const hw = Math.ceil(w / 2);
  const hh = Math.ceil(h / 2);
  const rowBytes = hw * channels;
  for (let y = 0; y < hh; y++) {
    const r0 = offset + 2 * y * stride;
    const r1 = 2 * y + 1 < h ? r0 + stride : r0;
    const o = at + y * rowBytes;
    for (let x = 0; x < hw; x++) {
      const a = 2 * x * channels;
      const b = (2 * x + 1 < w ? 2 * x + 1 : 2 * x) * channels;
      for (let c = 0; c < channels; c++) {
        out[o + x * channels + c] = (src[r0 + a + c]! + src[r0 + b + c]! + src[r1 + a + c]! + src[r1 + b + c]! + 2) >> 2;
      }
    }
  }
  return rowBytes * hh;
}

/** The planes at half size (each dimension rounded up), written into `out` when it is large enough. */
export function halvePlanes(p: YuvPlanes, out?: Uint8Array): YuvPlanes {
  const width = Math.ceil(p.width / 2);
  const height = Math.ceil(p.height / 2);
  const cw = Math.ceil(p.width / 2);
  const ch = Math.ceil(p.height / 2);
  const hcw = Math.ceil(cw / 2);
  const hch = Math.ceil(ch / 2);
  const chromaBytes = hcw * hch * (p.format === "NV12" ? 2 : 1);
  const size = width * height + chromaBytes * (p.format === "I420" ? 2 : 1);
  const data = out && out.length >= size ? out : new Uint8Array(size);
  const layout: YuvPlanes["layout"] = [];
  let at = 0;
  const plane = (index: number, w: number, h: number, channels: 1 | 2, outW: number) => {
    const l = p.layout[index]!;
    layout.push({ offset: at, stride: outW * channels });
    at += halvePlane(p.data, l.offset, l.stride, w, h, channels, data, at);
  };
  plane(0, p.width, p.height, 1, width);
  if (p.format === "I420") {
    plane(1, cw, ch, 1, hcw);
    plane(2, cw, ch, 1, hcw);
  } else {
    plane(1, cw, ch, 2, hcw);
  }
  return { ...p, width, height, data, layout };
}
