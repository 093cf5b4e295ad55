// Where the canvas lies inside a monitor's viewport.
export interface ViewRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The letterboxed canvas rectangle centred in the view; the empty rectangle for any non-positive input. */
export function canvasRectInView(vw: number, vh: number, cw: number, ch: number): ViewRect {
  if (!(vw > 0) || !(vh > 0) || !(cw > 0) || !(ch > 0)) return { x: 0, y: 0, w: 0, h: 0 };
  const aspect = cw / ch;
  let w: number;
  let h: number;
  if (vw / vh > aspect) {
    h = vh;
    w = vh * aspect;
  } else {
    w = vw;
    h = vw / aspect;
  }
  return { x: (vw - w) / 2, y: (vh - h) / 2, w, h };
}
