// What the tests share: the staged package, the native build's answers, and
// images made from a seed.
import { spawnSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import path from "node:path";

export const packageDir = process.env.HSVSCALE_WEB_PACKAGE;
export const goldenTool = process.env.HSVSCALE_GOLDEN;
export const program = process.env.HSVSCALE_BIN;
// adjust_pixel itself, colour/hsv.h's, as a tool (tests/pixel_reference.cpp).
export const pixelReference = process.env.HSVSCALE_PIXEL_REFERENCE;

export async function loadPackage() {
  return import(pathToFileURL(path.join(packageDir, "src", "node.js")).href);
}

export const LAYOUTS = ["GRAY", "GRAYA", "RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR"];
export const CHANNELS = { GRAY: 1, GRAYA: 2, RGB: 3, BGR: 3, RGBA: 4, BGRA: 4, ARGB: 4, ABGR: 4 };
const ALPHA_AT = { GRAYA: 1, RGBA: 3, BGRA: 3, ARGB: 0, ABGR: 0 };

// A small fast generator: the same images on every run.
export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s;
  };
}

/**
 * Samples of an image as bytes, in the byte order asked for: colour and grey
 * up to maxval, alpha anywhere in the bits (the library copies it whatever
 * it is). A few colours repeat, as in a photograph.
 */
export function makeImage({ layout, bits, maxval, order, width, height, seed = 1 }) {
  const next = random(seed);
  const channels = CHANNELS[layout];
  const top = maxval || 2 ** bits - 1;
  const samples = width * height * channels;
  const values = new Uint32Array(samples);
  const palette = Array.from({ length: 16 }, () => Array.from({ length: 4 }, () => next() % (top + 1)));
  for (let p = 0; p < width * height; ++p) {
    const colour = next() % 3 === 0 ? palette[next() % 16] : null;
    for (let c = 0; c < channels; ++c) {
      const alpha = ALPHA_AT[layout] === c;
      values[p * channels + c] = alpha ? next() % 2 ** bits : colour ? colour[c] : next() % (top + 1);
    }
  }
  const bytes = new Uint8Array(samples * (bits / 8));
  for (let i = 0; i < samples; ++i) {
    if (bits === 8) bytes[i] = values[i];
    else if (order === "big") { bytes[2 * i] = values[i] >> 8; bytes[2 * i + 1] = values[i] & 255; }
    else { bytes[2 * i] = values[i] & 255; bytes[2 * i + 1] = values[i] >> 8; }
  }
  return bytes;
}

/** The native library's adjustment of the same samples: bytes, or {refused: [...]} */
export function golden(kind, bytes, settings = {}) {
  const { layout, bits, maxval = 0, order = "host", width, height } = kind;
  const n = settings.normalize;
  const args = [layout, bits, maxval, order, width, height].map(String);
  if (settings.range) {
    return parse(spawnSync(goldenTool, ["range", ...args], { input: bytes, maxBuffer: 1 << 30 }), (out) => {
      const [min, max] = out.toString().trim().split(" ").map(Number);
      return { min, max };
    });
  }
  args.push(String(settings.saturation ?? 0), String(settings.value ?? 0),
    n === true ? "image" : Array.isArray(n) ? "range" : "none",
    String(Array.isArray(n) ? n[0] : 0), String(Array.isArray(n) ? n[1] : 0), String(settings.hue ?? 0));
  return parse(spawnSync(goldenTool, ["adjust", ...args], { input: bytes, maxBuffer: 1 << 30 }), (out) => new Uint8Array(out));
}

function parse(done, ok) {
  if (done.status === 0) return ok(done.stdout);
  const text = done.stdout.toString();
  if (done.status === 2 && text.startsWith("refused")) return { refused: text.trim().split(" ").slice(1).map(Number) };
  throw new Error(`golden failed (${done.status}): ${done.stderr}`);
}

// Where each colour layout keeps red, green and blue; grey's one sample.
const COLOUR_AT = { GRAY: [0], GRAYA: [0], RGB: [0, 1, 2], BGR: [2, 1, 0], RGBA: [0, 1, 2], BGRA: [2, 1, 0],
  ARGB: [1, 2, 3], ABGR: [3, 2, 1] };

/**
 * adjust_pixel, the C per-pixel function, over the image's pixels (in
 * millionths with settings.fine): its bytes, and the range it stretched over.
 */
export function perPixel(kind, bytes, settings = {}) {
  const { layout, bits, maxval = 0, order = "host", width, height } = kind;
  const top = maxval || 2 ** bits - 1, channels = CHANNELS[layout], at = COLOUR_AT[layout];
  const data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const index = (p, c) => (p * channels + at[c % at.length]) * (bits / 8);
  const get = (i) => (bits === 8 ? data.getUint8(i) : data.getUint16(i, order !== "host" ? false : true));
  const lines = [];
  for (let p = 0; p < width * height; ++p) lines.push([0, 1, 2].map((c) => get(index(p, c))).join(" "));
  const tool = (args) => {
    const done = spawnSync(pixelReference, [settings.fine ? "millionths" : "thousandths", String(top), ...args.map(String)],
      { input: lines.join("\n"), maxBuffer: 1 << 30 });
    if (done.status !== 0) throw new Error(`pixel_reference failed (${done.status}): ${done.stderr}`);
    return done.stdout.toString().trim().split(/\s+/).map(Number);
  };
  const n = settings.normalize;
  const [min, max] = n === true ? tool(["range"]) : Array.isArray(n) ? n : [];
  const got = tool([Math.max(0, 100 + (settings.saturation ?? 0)), Math.max(0, 100 + (settings.value ?? 0)),
    settings.hue ?? 0, ...(n ? [min, max] : [])]);
  const out = bytes.slice(), written = new DataView(out.buffer);
  for (let p = 0; p < width * height; ++p) {
    for (let c = 0; c < at.length; ++c) {
      const i = index(p, c);
      if (bits === 8) written.setUint8(i, got[3 * p + c]);
      else written.setUint16(i, got[3 * p + c], order !== "host" ? false : true);
    }
  }
  return { bytes: out, range: n === true ? { min, max } : undefined };
}

/** The image descriptor the package takes, over a copy of the bytes. */
export function view(kind, bytes) {
  const copy = bytes.slice();
  const data = kind.bits === 16 && kind.order === "host" ? new Uint16Array(copy.buffer) : copy;
  return { data, width: kind.width, height: kind.height, layout: kind.layout, bits: kind.bits, maxval: kind.maxval,
    byteOrder: kind.order };
}

export function bytesOf(image) {
  return new Uint8Array(image.data.buffer, image.data.byteOffset, image.data.byteLength);
}

/** Where two byte arrays first differ, for a readable failure. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `byte ${i}: ${a[i]} against ${b[i]}`;
  return null;
}
