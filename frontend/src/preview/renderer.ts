// The GPU compositor of the preview worker: one shader pass per layer onto the worker's canvas
// surface, straight alpha over in the pictures' sRGB values (what the export's default overlay
// does). Multiply and screen are drawn premultiplied so that opacity, keys and masks weaken the
// blend instead of darkening or brightening the whole quad.
//
// Each layer is drawn with the cheapest program that shows it: most layers have no look at all,
// and on a software GL every instruction of the full grade-effects-key chain is paid per pixel
// even where a branch skips it. Programs are compiled once, on first use.
import type { Layer, Scene } from "./scene";
import { NEUTRAL_FX, NEUTRAL_GRADE } from "./look";

const VERT = `#version 300 es
precision highp float;
layout(location=0) in vec2 a_uv;
uniform vec2 u_canvas;
uniform vec4 u_dst;
uniform vec4 u_src;
uniform float u_rot;
out vec2 v_tex;
out vec2 v_quad;
void main() {
  vec2 p = u_dst.xy + a_uv * u_dst.zw;
  vec2 c = u_dst.xy + u_dst.zw * 0.5;
  vec2 d = p - c;
  float cs = cos(u_rot), sn = sin(u_rot);
  p = vec2(c.x + cs * d.x - sn * d.y, c.y + sn * d.x + cs * d.y);
  gl_Position = vec4(p.x / u_canvas.x * 2.0 - 1.0, 1.0 - p.y / u_canvas.y * 2.0, 0.0, 1.0);
  v_tex = u_src.xy + a_uv * u_src.zw;
  v_quad = a_uv;
}`;

// The off-canvas picture packed as YUV 4:2:0 planes into an RGBA target a quarter as wide: its
// rows, from the bottom (the first read back), are the luma rows from the picture's top, then the
// U plane and the V plane, each byte run in the same order as in a planar file.
const PACK_VERT = `#version 300 es
layout(location=0) in vec2 a_uv;
void main() { gl_Position = vec4(a_uv * 2.0 - 1.0, 0.0, 1.0); }`;

const PACK_FRAG = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D u_src;
uniform ivec2 u_size;
out vec4 o;
// Full-range BT.601: what the window turns back into RGB.
vec3 px(int x, int y) { return texelFetch(u_src, ivec2(x, u_size.y - 1 - y), 0).rgb; }
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float chroma(int index, bool v) {
  int half_w = u_size.x / 2;
  int x = 2 * (index % half_w);
  int y = 2 * (index / half_w);
  vec3 c = (px(x, y) + px(x + 1, y) + px(x, y + 1) + px(x + 1, y + 1)) * 0.25;
  return 0.5 + (v ? dot(c, vec3(0.5, -0.418688, -0.081312)) : dot(c, vec3(-0.168736, -0.331264, 0.5)));
}
void main() {
  int col = int(gl_FragCoord.x);
  int row = int(gl_FragCoord.y);
  int h = u_size.y;
  if (row < h) {
    int x = col * 4;
    o = vec4(luma(px(x, row)), luma(px(x + 1, row)), luma(px(x + 2, row)), luma(px(x + 3, row)));
    return;
  }
  bool v = row >= h + h / 4;
  int first = ((row - h - (v ? h / 4 : 0)) * (u_size.x / 4) + col) * 4;
  o = vec4(chroma(first, v), chroma(first + 1, v), chroma(first + 2, v), chroma(first + 3, v));
}`;

const FRAG_BODY = `precision highp float;
in vec2 v_tex;
in vec2 v_quad;
out vec4 o;
uniform sampler2D u_tex;
uniform sampler2D u_ramp;
uniform bool u_hasRamp;
uniform vec3 u_solidColor;
uniform float u_opacity;
uniform vec4 u_eq;
uniform float u_exposure;
uniform vec3 u_wb;
uniform vec4 u_levels;
uniform vec2 u_hs;
uniform vec4 u_fxa;
uniform vec4 u_fxb;
uniform vec4 u_fxc;
uniform vec3 u_key;
uniform int u_trans;
uniform float u_p;
uniform float u_time;
uniform int u_premul;
uniform int u_yuv;
uniform sampler2D u_planeU;
uniform sampler2D u_planeV;
uniform mat3 u_yuvMat;
uniform float u_yBlack;
uniform float u_yScale;

vec2 tavro_uv(vec2 uv) { return clamp(uv, 0.0, 1.0); }

// Decoded video arrives as planes (luma, then chroma as separate planes or interleaved) and is
// turned into RGB here, which is far cheaper than letting the platform convert each frame.
vec4 px(vec2 uv) {
#if defined(PX_RGB)
  return texture(u_tex, uv);
#else
#if defined(PX_ANY)
  if (u_yuv == 0) return texture(u_tex, uv);
#endif
  float y = (texture(u_tex, uv).r - u_yBlack) * u_yScale;
#if defined(PX_NV12)
  vec2 c = texture(u_planeU, uv).rg;
#elif defined(PX_I420)
  vec2 c = vec2(texture(u_planeU, uv).r, texture(u_planeV, uv).r);
#else
  vec2 c = u_yuv == 2 ? texture(u_planeU, uv).rg : vec2(texture(u_planeU, uv).r, texture(u_planeV, uv).r);
#endif
  return vec4(clamp(u_yuvMat * vec3(y, c.x - 0.5, c.y - 0.5), 0.0, 1.0), 1.0);
#endif
}

vec3 ringBlur(float r, vec2 ax) {
  vec2 ts = 1.0 / vec2(textureSize(u_tex, 0));
  vec3 acc = px(tavro_uv(v_tex)).rgb * 2.0;
  float wsum = 2.0;
  if (r <= 0.05) return acc / wsum;
  for (int i = 0; i < 8; i++) {
    float a = float(i) * 0.78539816;
    vec2 dir = vec2(cos(a), sin(a)) * ax * ts;
    acc += px(tavro_uv(v_tex + dir * r * 0.5)).rgb * 0.5;
    acc += px(tavro_uv(v_tex + dir * r)).rgb * 0.33333333;
    wsum += 0.5 + 0.33333333;
  }
  return acc / wsum;
}

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float tavro_key_dist(vec3 px, vec3 key) {
  float pu = -0.168736 * px.r - 0.331264 * px.g + 0.5 * px.b;
  float pv = 0.5 * px.r - 0.418688 * px.g - 0.081312 * px.b;
  float ku = -0.168736 * key.r - 0.331264 * key.g + 0.5 * key.b;
  float kv = 0.5 * key.r - 0.418688 * key.g - 0.081312 * key.b;
  float du = 0.87843137 * pu - ku;
  float dv = 0.87843137 * pv - kv;
  return sqrt((du * du + dv * dv) / 2.0);
}

void main() {
  vec4 outc;
#if defined(SOLID)
  outc = vec4(u_solidColor, u_opacity);
#elif defined(PLAIN)
  vec4 t = px(v_tex);
  outc = vec4(t.rgb, t.a * u_opacity);
#elif defined(KEY)
  // A keyed layer without a grade: the key reads the picture as decoded.
  vec4 t = px(v_tex);
  float d = tavro_key_dist(t.rgb, u_key);
  float a = t.a * u_opacity;
  a *= u_fxc.w > 0.0001 ? clamp((d - u_fxc.z) / u_fxc.w, 0.0, 1.0) : (d > u_fxc.z ? 1.0 : 0.0);
  outc = vec4(t.rgb, a);
#else
  vec4 t = px(v_tex);
  vec3 c = t.rgb;
  float br = u_fxa.x + u_fxc.y;
  if (br > 0.05) c = ringBlur(br, vec2(1.0));
  if (u_fxc.x > 0.05) c = ringBlur(u_fxc.x, vec2(1.0, 0.15));
  c = max(c, vec3(0.0));
  c *= exp2(u_exposure);
  c *= u_wb;
  c = pow(max(c, vec3(0.0)), vec3(1.0 / max(u_eq.w, 0.0001)));
  c = (c - 0.5) * u_eq.y + 0.5;
  c += u_eq.x;
  c = clamp((c - u_levels.x) / max(0.0001, u_levels.y - u_levels.x), 0.0, 1.0) * (u_levels.w - u_levels.z) + u_levels.z;
  float L = luma(c);
  c += u_hs.y * 0.3 * (1.0 - smoothstep(0.0, 0.5, L));
  c += u_hs.x * 0.3 * smoothstep(0.5, 1.0, L);
  c = clamp(mix(vec3(luma(c)), c, u_eq.z), 0.0, 1.0);
  if (u_hasRamp) {
    vec3 m = vec3(texture(u_ramp, vec2(c.r, 0.5)).a, texture(u_ramp, vec2(c.g, 0.5)).a, texture(u_ramp, vec2(c.b, 0.5)).a);
    c = vec3(texture(u_ramp, vec2(m.r, 0.5)).r, texture(u_ramp, vec2(m.g, 0.5)).g, texture(u_ramp, vec2(m.b, 0.5)).b);
  }
  if (u_fxa.y > 0.001) c = clamp(c + (c - ringBlur(2.0, vec2(1.0))) * u_fxa.y, 0.0, 1.0);
  if (abs(u_fxb.z) > 0.001) c = clamp(c + (c - ringBlur(8.0, vec2(1.0))) * u_fxb.z * 1.5, 0.0, 1.0);
  if (abs(u_fxb.w) > 0.001) {
    c = clamp((c - 0.5) * (1.0 + 0.3 * u_fxb.w) + 0.5, 0.0, 1.0);
    c = clamp(mix(vec3(luma(c)), c, 1.0 + 0.2 * u_fxb.w), 0.0, 1.0);
  }
  if (u_fxb.x > 0.001) {
    vec3 bloom = ringBlur(14.0 * min(1.0, u_fxb.x + 0.2), vec2(1.0));
    float op = u_fxb.y >= 0.0 ? u_fxb.y : min(0.6, 0.2 + 0.35 * u_fxb.x);
    c = clamp(c + bloom * u_fxb.x * op, 0.0, 1.0);
  }
  if (u_fxa.z > 0.001) {
    vec2 p = v_tex * vec2(textureSize(u_tex, 0)) + fract(u_time) * 137.0;
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    float h = fract(p.x * p.y);
    c = clamp(c + (h - 0.5) * u_fxa.z * 0.5, 0.0, 1.0);
  }
  if (u_fxa.w > 0.001) {
    float d = length(v_quad - 0.5) * 1.41421356;
    c *= 1.0 - u_fxa.w * smoothstep(0.35, 1.0, d);
  }
  float a = t.a * u_opacity;
  if (u_fxc.z >= 0.0) {
    float d = tavro_key_dist(c, u_key);
    a *= u_fxc.w > 0.0001 ? clamp((d - u_fxc.z) / u_fxc.w, 0.0, 1.0) : (d > u_fxc.z ? 1.0 : 0.0);
  }
  outc = vec4(c, a);
#endif
  if (u_trans == 1 && v_quad.x > u_p) discard;
  if (u_trans == 2 && v_quad.x < 1.0 - u_p) discard;
  if (u_trans == 3) outc.a *= smoothstep(v_quad.x - 0.12, v_quad.x, u_p);
  // Multiply: dst * mix(1, src, a); screen: dst + src*a - dst*src*a. Both take the colour
  // premultiplied by alpha, so a transparent or keyed pixel leaves the destination as it was.
  if (u_premul == 1) outc = vec4(mix(vec3(1.0), outc.rgb, outc.a), outc.a);
  else if (u_premul == 2) outc = vec4(outc.rgb * outc.a, outc.a);
  o = outc;
}`;

type Uniforms = Record<string, WebGLUniformLocation | null>;

const UNIFORMS = [
  "u_canvas", "u_dst", "u_src", "u_rot", "u_tex", "u_ramp", "u_hasRamp", "u_solidColor", "u_opacity",
  "u_eq", "u_exposure", "u_wb", "u_levels", "u_hs", "u_fxa", "u_fxb", "u_fxc", "u_key", "u_trans", "u_p", "u_time",
  "u_premul", "u_yuv", "u_planeU", "u_planeV", "u_yuvMat", "u_yBlack", "u_yScale",
];

const same = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function neutralGrade(l: Pick<Layer, "grade" | "curve">): boolean {
  const g = l.grade;
  const n = NEUTRAL_GRADE;
  return !l.curve && g.exposure === n.exposure && same(g.eq, n.eq) && same(g.wb, n.wb) && same(g.levels, n.levels) && same(g.hs, n.hs);
}

/** A layer whose look changes nothing: neutral grade and effects, no curve, no key. */
export function isPlainLook(l: Pick<Layer, "grade" | "fx" | "curve">): boolean {
  return neutralGrade(l) && same(l.fx.a, NEUTRAL_FX.a) && same(l.fx.b, NEUTRAL_FX.b) && same(l.fx.c, NEUTRAL_FX.c);
}

/** A layer whose only look is a colour key. */
export function isKeyOnly(l: Pick<Layer, "grade" | "fx" | "curve">): boolean {
  const c = l.fx.c;
  const n = NEUTRAL_FX.c;
  return neutralGrade(l) && same(l.fx.a, NEUTRAL_FX.a) && same(l.fx.b, NEUTRAL_FX.b) && c[0] === n[0] && c[1] === n[1] && c[2] >= 0;
}

export type PictureFormat = "rgb" | "I420" | "NV12";
export type ProgramKind = "solid" | "plain-rgb" | "plain-I420" | "plain-NV12" | "key" | "full";

/** The program that draws a layer, given the form its picture is held in. */
export function programFor(l: Pick<Layer, "grade" | "fx" | "curve" | "solid">, picture: PictureFormat): ProgramKind {
  if (l.solid) return "solid";
  if (isPlainLook(l)) return picture === "rgb" ? "plain-rgb" : picture === "I420" ? "plain-I420" : "plain-NV12";
  return isKeyOnly(l) ? "key" : "full";
}

const DEFINES: Record<ProgramKind, string[]> = {
  solid: ["SOLID", "PX_RGB"],
  "plain-rgb": ["PLAIN", "PX_RGB"],
  "plain-I420": ["PLAIN", "PX_I420"],
  "plain-NV12": ["PLAIN", "PX_NV12"],
  key: ["KEY", "PX_ANY"],
  full: ["PX_ANY"],
};

/**
 * Whether a layer covers what is under it completely where it draws: an opaque picture (decoded
 * video or a solid), normal blending at full opacity, no key and no soft transition edge. Such a
 * layer is drawn without blending, which on a software GL halves its cost.
 */
export function isOpaqueLayer(l: Layer): boolean {
  const opaquePicture = !!l.solid || l.kind === "video";
  return opaquePicture && l.blend === "normal" && l.opacity >= 1 && isPlainLook(l) && l.transition?.kind !== "whip";
}

/** One decoded picture as planes: I420 (Y, U, V) or NV12 (Y, interleaved UV). */
export interface YuvPlanes {
  format: "I420" | "NV12";
  width: number;
  height: number;
  data: Uint8Array;
  layout: { offset: number; stride: number }[];
  /** The matrix to convert with: the video's own, as the export recodes it from. */
  matrix: string | null;
  fullRange: boolean;
}

// Column-major YUV to RGB: BT.709 or BT.2020 when asked, BT.601 otherwise.
export function yuvMatrix(matrix: string | null, full: boolean): number[] {
  const k = full ? 1 : 255 / 224;
  const [rv, gu, gv, bu] =
    matrix === "bt709"
      ? [1.5748, -0.1873, -0.4681, 1.8556]
      : matrix === "bt2020-ncl"
        ? [1.4746, -0.164553, -0.571353, 1.8814]
        : [1.402, -0.344136, -0.714136, 1.772];
  return [1, 1, 1, 0, gu * k, bu * k, rv * k, gv * k, 0];
}

export type TextureImage = TexImageSource;

interface PlaneTex {
  tex: WebGLTexture;
  w: number;
  h: number;
}

interface TexEntry {
  tex: WebGLTexture;
  // The size the texture's storage was made for; a picture of the same size only updates it.
  w: number;
  h: number;
  used: number;
  planes?: { y: PlaneTex; u: PlaneTex; v: PlaneTex | null; format: "I420" | "NV12"; mat: number[]; full: boolean };
}

interface Program {
  program: WebGLProgram;
  u: Uniforms;
}

export class PreviewRenderer {
  private readonly gl: WebGL2RenderingContext;
  private readonly vert: WebGLShader;
  private readonly programs = new Map<ProgramKind, Program>();
  private readonly quad: WebGLBuffer;
  private readonly vao: WebGLVertexArrayObject;
  private readonly ramp: WebGLTexture;
  private readonly textures = new Map<string, TexEntry>();
  private clock = 0;
  private offCanvas: {
    picture: WebGLTexture;
    pictureFb: WebGLFramebuffer;
    planes: WebGLRenderbuffer;
    planesFb: WebGLFramebuffer;
    w: number;
    h: number;
  } | null = null;
  private pack: { program: WebGLProgram; src: WebGLUniformLocation | null; size: WebGLUniformLocation | null } | null = null;
  /** True when the context draws on the CPU (no GPU, or a blocked one). */
  readonly software: boolean;

  constructor(private readonly canvas: OffscreenCanvas | HTMLCanvasElement) {
    const gl = canvas.getContext("webgl2", { alpha: false, premultipliedAlpha: false, antialias: false, preserveDrawingBuffer: false }) as WebGL2RenderingContext | null;
    if (!gl) throw new Error("WebGL2 is not available in this environment");
    this.gl = gl;
    this.vert = this.compile(gl.VERTEX_SHADER, VERT);
    this.vao = gl.createVertexArray()!;
    gl.bindVertexArray(this.vao);
    this.quad = gl.createBuffer()!;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    this.ramp = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, this.ramp);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    this.params();
    // The plain program is needed for nearly every picture: build it now so a broken context
    // fails here, with its message, rather than on the first frame.
    this.programOf("plain-rgb");
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
    this.software = /swiftshader|llvmpipe|softpipe|software/i.test(name);
  }

  private compile(type: number, text: string): WebGLShader {
    const gl = this.gl;
    const s = gl.createShader(type)!;
    gl.shaderSource(s, text);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error("shader compile failed: " + (gl.getShaderInfoLog(s) ?? ""));
    return s;
  }

  private programOf(kind: ProgramKind): Program {
    const have = this.programs.get(kind);
    if (have) return have;
    const gl = this.gl;
    const defines = DEFINES[kind].map((d) => `#define ${d}\n`).join("");
    const p = gl.createProgram()!;
    gl.attachShader(p, this.vert);
    gl.attachShader(p, this.compile(gl.FRAGMENT_SHADER, "#version 300 es\n" + defines + FRAG_BODY));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error("program link failed: " + (gl.getProgramInfoLog(p) ?? ""));
    const u: Uniforms = {};
    for (const name of UNIFORMS) u[name] = gl.getUniformLocation(p, name);
    gl.useProgram(p);
    gl.uniform1i(u.u_tex!, 0);
    gl.uniform1i(u.u_ramp!, 1);
    gl.uniform1i(u.u_planeU!, 2);
    gl.uniform1i(u.u_planeV!, 3);
    const prog = { program: p, u };
    this.programs.set(kind, prog);
    return prog;
  }

  private params() {
    const gl = this.gl;
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  }

  hasTexture(key: string): boolean {
    return this.textures.has(key);
  }

  textureKeys(): string[] {
    return [...this.textures.keys()];
  }

  private entryOf(key: string): TexEntry {
    let entry = this.textures.get(key);
    if (!entry) {
      entry = { tex: this.gl.createTexture()!, w: 0, h: 0, used: ++this.clock };
      this.textures.set(key, entry);
    }
    return entry;
  }

  private dropPlanes(entry: TexEntry) {
    if (!entry.planes) return;
    const gl = this.gl;
    // The luma plane's texture is the entry's own.
    gl.deleteTexture(entry.planes.u.tex);
    if (entry.planes.v) gl.deleteTexture(entry.planes.v.tex);
    delete entry.planes;
    // Its storage was made for a one-channel plane: an RGBA picture needs its own.
    gl.deleteTexture(entry.tex);
    entry.tex = gl.createTexture()!;
    entry.w = 0;
    entry.h = 0;
  }

  setTexture(key: string, image: TextureImage, width?: number, height?: number) {
    const gl = this.gl;
    const entry = this.entryOf(key);
    this.dropPlanes(entry);
    gl.bindTexture(gl.TEXTURE_2D, entry.tex);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    const w = width ?? (image as { width?: number }).width ?? (image as VideoFrame).displayWidth ?? 0;
    const h = height ?? (image as { height?: number }).height ?? (image as VideoFrame).displayHeight ?? 0;
    // Same size as before: update the storage in place rather than making new storage per frame.
    if (w > 0 && h > 0 && entry.w === w && entry.h === h) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, image);
    else {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
      this.params();
      entry.w = w;
      entry.h = h;
    }
    entry.used = ++this.clock;
  }

  /** A straight-alpha RGBA picture from bytes: alpha arrives exactly as drawn, on every web view. */
  setPixels(key: string, width: number, height: number, rgba: Uint8Array) {
    const gl = this.gl;
    const entry = this.entryOf(key);
    this.dropPlanes(entry);
    gl.bindTexture(gl.TEXTURE_2D, entry.tex);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    this.params();
    entry.w = width;
    entry.h = height;
    entry.used = ++this.clock;
  }

  /** Replaces a key's picture with decoded planes, converted to RGB when drawn. */
  setPlanes(key: string, p: YuvPlanes) {
    const gl = this.gl;
    const entry = this.entryOf(key);
    if (entry.planes && (entry.planes.format !== p.format || entry.planes.y.w !== p.width || entry.planes.y.h !== p.height)) this.dropPlanes(entry);
    const cw = Math.ceil(p.width / 2);
    const ch = Math.ceil(p.height / 2);
    if (!entry.planes) {
      // Storage is made once per size and format; every later frame only updates it.
      this.dropPlanes(entry);
      const make = (tex: WebGLTexture, w: number, h: number, channels: 1 | 2): PlaneTex => {
        gl.bindTexture(gl.TEXTURE_2D, tex);
        gl.texStorage2D(gl.TEXTURE_2D, 1, channels === 1 ? gl.R8 : gl.RG8, w, h);
        this.params();
        return { tex, w, h };
      };
      if (entry.w !== 0) {
        gl.deleteTexture(entry.tex);
        entry.tex = gl.createTexture()!;
      }
      entry.planes = {
        y: make(entry.tex, p.width, p.height, 1),
        u: make(gl.createTexture()!, cw, ch, p.format === "I420" ? 1 : 2),
        v: p.format === "I420" ? make(gl.createTexture()!, cw, ch, 1) : null,
        format: p.format,
        mat: [],
        full: false,
      };
      entry.w = p.width;
      entry.h = p.height;
    }
    entry.planes.mat = yuvMatrix(p.matrix, p.fullRange);
    entry.planes.full = p.fullRange;
    const upload = (plane: PlaneTex, index: number, channels: 1 | 2) => {
      const l = p.layout[index]!;
      gl.bindTexture(gl.TEXTURE_2D, plane.tex);
      // Rows padded past the picture need a row length; tightly packed rows take the plain copy.
      const padded = l.stride !== plane.w * channels;
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      if (padded) gl.pixelStorei(gl.UNPACK_ROW_LENGTH, l.stride / channels);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, plane.w, plane.h, channels === 1 ? gl.RED : gl.RG, gl.UNSIGNED_BYTE, p.data, l.offset);
      if (padded) gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    };
    upload(entry.planes.y, 0, 1);
    if (p.format === "I420") {
      upload(entry.planes.u, 1, 1);
      upload(entry.planes.v!, 2, 1);
    } else {
      upload(entry.planes.u, 1, 2);
    }
    entry.used = ++this.clock;
  }

  deleteTexture(key: string) {
    const entry = this.textures.get(key);
    if (!entry) return;
    this.gl.deleteTexture(entry.tex);
    if (entry.planes) {
      this.gl.deleteTexture(entry.planes.u.tex);
      if (entry.planes.v) this.gl.deleteTexture(entry.planes.v.tex);
    }
    this.textures.delete(key);
  }

  /** Drops the least recently drawn textures among `keys` until at most `keep` of them remain. */
  evict(keys: (key: string) => boolean, keep: number) {
    const cands = [...this.textures.entries()].filter(([k]) => keys(k)).sort((a, b) => a[1].used - b[1].used);
    while (cands.length > keep) this.deleteTexture(cands.shift()![0]);
  }

  /**
   * Draws the scene (laid out at the project's size) onto a surface `scale` times that size: the
   * layout is the same, only the pixels drawn are fewer.
   */
  render(scene: Scene, scale = 1, offCanvas = false) {
    const gl = this.gl;
    const c = this.canvas;
    let w = Math.max(1, Math.round(scene.width * scale));
    let h = Math.max(1, Math.round(scene.height * scale));
    // Packed planes take whole groups of 8 columns and 4 rows (readOffCanvas).
    if (offCanvas) {
      w = Math.ceil(w / 8) * 8;
      h = Math.ceil(h / 4) * 4;
      this.bindOffCanvas(w, h);
    }
    else {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
      }
    }
    gl.viewport(0, 0, w, h);
    gl.bindVertexArray(this.vao);
    const first = scene.layers[0];
    // An opaque first layer over the whole frame paints every pixel: clearing first is wasted work.
    if (!first || !this.coversFrame(first, scene)) {
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
    }
    for (const layer of scene.layers) this.drawLayer(layer, scene, w / scene.width, h / scene.height);
    gl.disable(gl.SCISSOR_TEST);
  }

  private pictureOf(l: Layer): PictureFormat {
    if (l.solid) return "rgb";
    return this.textures.get(l.source)?.planes?.format ?? "rgb";
  }

  private coversFrame(l: Layer, scene: Scene): boolean {
    if (!l.solid && !this.textures.has(l.source)) return false;
    const d = l.dst;
    return (
      isOpaqueLayer(l) &&
      l.rotate === 0 &&
      !l.transition &&
      d.x <= 0 &&
      d.y <= 0 &&
      d.x + d.w >= scene.width &&
      d.y + d.h >= scene.height
    );
  }

  private drawLayer(l: Layer, scene: Scene, sx: number, sy: number) {
    const gl = this.gl;
    const picture = this.pictureOf(l);
    const prog = this.programOf(programFor(l, picture));
    const u = prog.u;
    gl.useProgram(prog.program);
    gl.uniform1i(u.u_yuv!, 0);
    if (!l.solid) {
      const entry = this.textures.get(l.source);
      if (!entry) return;
      entry.used = ++this.clock;
      if (entry.planes) {
        const pl = entry.planes;
        gl.activeTexture(gl.TEXTURE2);
        gl.bindTexture(gl.TEXTURE_2D, pl.u.tex);
        gl.activeTexture(gl.TEXTURE3);
        gl.bindTexture(gl.TEXTURE_2D, (pl.v ?? pl.u).tex);
        gl.uniform1i(u.u_yuv!, pl.format === "NV12" ? 2 : 1);
        gl.uniformMatrix3fv(u.u_yuvMat!, false, pl.mat);
        gl.uniform1f(u.u_yBlack!, pl.full ? 0 : 16 / 255);
        gl.uniform1f(u.u_yScale!, pl.full ? 1 : 255 / 219);
      }
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, entry.tex);
    }
    if (l.rotate !== 0) {
      gl.enable(gl.SCISSOR_TEST);
      const x = Math.round(l.clipBox.x * sx);
      const y = Math.round((scene.height - (l.clipBox.y + l.clipBox.h)) * sy);
      gl.scissor(x, y, Math.max(0, Math.round(l.clipBox.w * sx)), Math.max(0, Math.round(l.clipBox.h * sy)));
    } else {
      gl.disable(gl.SCISSOR_TEST);
    }
    gl.uniform2f(u.u_canvas!, scene.width, scene.height);
    gl.uniform1f(u.u_time!, scene.time);
    gl.uniform4f(u.u_dst!, l.dst.x, l.dst.y, l.dst.w, l.dst.h);
    gl.uniform4f(u.u_src!, l.src.x, l.src.y, l.src.w, l.src.h);
    gl.uniform1f(u.u_rot!, l.rotate);
    gl.uniform3f(u.u_solidColor!, ...(l.solid ?? [0, 0, 0]));
    gl.uniform1f(u.u_opacity!, l.opacity);
    gl.uniform4f(u.u_eq!, ...l.grade.eq);
    gl.uniform1f(u.u_exposure!, l.grade.exposure);
    gl.uniform3f(u.u_wb!, ...l.grade.wb);
    gl.uniform4f(u.u_levels!, ...l.grade.levels);
    gl.uniform2f(u.u_hs!, ...l.grade.hs);
    gl.uniform4f(u.u_fxa!, ...l.fx.a);
    gl.uniform4f(u.u_fxb!, ...l.fx.b);
    gl.uniform4f(u.u_fxc!, ...l.fx.c);
    gl.uniform3f(u.u_key!, ...l.fx.key);
    const tk = l.transition?.kind;
    gl.uniform1i(u.u_trans!, tk === "wipe-l" ? 1 : tk === "wipe-r" ? 2 : tk === "whip" ? 3 : 0);
    gl.uniform1f(u.u_p!, l.transition ? l.transition.p : 1);
    if (l.curve && l.curve.length === 1024) {
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, this.ramp);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256, 1, gl.RGBA, gl.UNSIGNED_BYTE, l.curve);
      gl.activeTexture(gl.TEXTURE0);
      gl.uniform1i(u.u_hasRamp!, 1);
    } else {
      gl.uniform1i(u.u_hasRamp!, 0);
    }
    if (isOpaqueLayer(l)) {
      gl.disable(gl.BLEND);
      gl.uniform1i(u.u_premul!, 0);
    } else {
      gl.enable(gl.BLEND);
      switch (l.blend) {
        case "add":
          gl.uniform1i(u.u_premul!, 0);
          gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE, gl.ONE, gl.ONE);
          break;
        case "multiply":
          gl.uniform1i(u.u_premul!, 1);
          gl.blendFuncSeparate(gl.DST_COLOR, gl.ZERO, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
          break;
        case "screen":
          gl.uniform1i(u.u_premul!, 2);
          gl.blendFuncSeparate(gl.ONE, gl.ONE_MINUS_SRC_COLOR, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
          break;
        default:
          gl.uniform1i(u.u_premul!, 0);
          gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      }
    }
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  }

  /**
   * Binds the picture drawn off the canvas, sized w × h: drawing there leaves the canvas (and so
   * the page's painting of it) alone.
   */
  private bindOffCanvas(w: number, h: number) {
    const gl = this.gl;
    let t = this.offCanvas;
    if (!t || t.w !== w || t.h !== h) {
      this.dropOffCanvas();
      const picture = gl.createTexture()!;
      gl.bindTexture(gl.TEXTURE_2D, picture);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, w, h);
      const pictureFb = gl.createFramebuffer()!;
      gl.bindFramebuffer(gl.FRAMEBUFFER, pictureFb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, picture, 0);
      const planes = gl.createRenderbuffer()!;
      gl.bindRenderbuffer(gl.RENDERBUFFER, planes);
      gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA8, w / 4, (h * 3) / 2);
      const planesFb = gl.createFramebuffer()!;
      gl.bindFramebuffer(gl.FRAMEBUFFER, planesFb);
      gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, planes);
      t = this.offCanvas = { picture, pictureFb, planes, planesFb, w, h };
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.pictureFb);
  }

  private dropOffCanvas() {
    const gl = this.gl;
    const t = this.offCanvas;
    if (!t) return;
    gl.deleteFramebuffer(t.pictureFb);
    gl.deleteFramebuffer(t.planesFb);
    gl.deleteTexture(t.picture);
    gl.deleteRenderbuffer(t.planes);
    this.offCanvas = null;
  }

  /** The size of the last picture drawn off the canvas (0 × 0 before the first). */
  offCanvasSize(): { w: number; h: number } {
    return { w: this.offCanvas?.w ?? 0, h: this.offCanvas?.h ?? 0 };
  }

  /**
   * Reads the last picture drawn off the canvas into `into` as YUV 4:2:0 planes (full-range
   * BT.601, top row first; w × h × 1.5 bytes): packed by the GPU, they are under half the bytes of
   * its RGBA, and every byte read back is one more the page has to pass on.
   */
  readOffCanvas(into: Uint8Array) {
    const gl = this.gl;
    const t = this.offCanvas;
    if (!t) return;
    const p = this.packProgram();
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.planesFb);
    gl.viewport(0, 0, t.w / 4, (t.h * 3) / 2);
    gl.disable(gl.BLEND);
    gl.disable(gl.SCISSOR_TEST);
    gl.useProgram(p.program);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, t.picture);
    gl.uniform1i(p.src, 0);
    gl.uniform2i(p.size, t.w, t.h);
    gl.bindVertexArray(this.vao);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
    gl.readPixels(0, 0, t.w / 4, (t.h * 3) / 2, gl.RGBA, gl.UNSIGNED_BYTE, into);
  }

  private packProgram(): NonNullable<PreviewRenderer["pack"]> {
    if (this.pack) return this.pack;
    const gl = this.gl;
    const program = gl.createProgram()!;
    gl.attachShader(program, this.compile(gl.VERTEX_SHADER, PACK_VERT));
    gl.attachShader(program, this.compile(gl.FRAGMENT_SHADER, PACK_FRAG));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error("pack program link failed: " + (gl.getProgramInfoLog(program) ?? ""));
    this.pack = { program, src: gl.getUniformLocation(program, "u_src"), size: gl.getUniformLocation(program, "u_size") };
    return this.pack;
  }

  readPixels(): { data: Uint8Array; width: number; height: number } {
    const gl = this.gl;
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    const data = new Uint8Array(width * height * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
    return { data, width, height };
  }

  async captureJpeg(maxEdge = 480, quality = 0.72): Promise<Uint8Array> {
    const { data, width, height } = this.readPixels();
    if (width === 0 && height === 0) throw new Error("empty framebuffer");
    const rows = new Uint8ClampedArray(width * height * 4);
    const stride = width * 4;
    for (let y = 0; y < height; y++) rows.set(data.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    const full = new OffscreenCanvas(width, height);
    const ctx = full.getContext("2d");
    if (!ctx) throw new Error("2d context unavailable");
    ctx.putImageData(new ImageData(rows, width, height), 0, 0);
    const s = Math.min(1, maxEdge / Math.max(width, height));
    let target = full;
    if (s < 1) {
      target = new OffscreenCanvas(Math.max(1, Math.round(width * s)), Math.max(1, Math.round(height * s)));
      const c2 = target.getContext("2d");
      if (!c2) throw new Error("2d context unavailable");
      c2.drawImage(full, 0, 0, target.width, target.height);
    }
    const blob = await target.convertToBlob({ type: "image/jpeg", quality });
    return new Uint8Array(await blob.arrayBuffer());
  }

  dispose() {
    const gl = this.gl;
    for (const key of [...this.textures.keys()]) this.deleteTexture(key);
    gl.deleteTexture(this.ramp);
    gl.deleteBuffer(this.quad);
    gl.deleteVertexArray(this.vao);
    this.dropOffCanvas();
    if (this.pack) gl.deleteProgram(this.pack.program);
    this.pack = null;
    for (const p of this.programs.values()) gl.deleteProgram(p.program);
    this.programs.clear();
  }
}
