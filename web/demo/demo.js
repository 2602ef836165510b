// The demo: a photo adjusted as the sliders move. While a slider moves only a
// screen-sized preview is adjusted (in wasm memory, no copy); on release the
// whole photo is adjusted in workers, and that is what the download holds.
import { load } from "/src/index.js";

const $ = (id) => document.getElementById(id);
const PREVIEW_MAX = 1280; // long side of the preview, in pixels
const hsv = await load();
$("engine").textContent = `libhsvscale ${hsv.version}, ${hsv.simd ? "SIMD128" : "no SIMD"} (${hsv.paths[0]}).`;
if (hsv.hasHue) $("hue-label").hidden = false;

const before = $("before"), after = $("after");
// Both canvases are read back (the tests read what is shown): kept in memory.
const afterContext = after.getContext("2d", { willReadFrequently: true });
const state = { full: null, preview: null, wasm: null, fullResult: null, pending: Promise.resolve(), fullRuns: 0 };
// Started before the first full adjustment, whose time is then its own.
const workersStarted = hsv.startWorkers();

function settings() {
  const s = { saturation: Number($("saturation").value), value: Number($("value").value), normalize: $("normalize").checked };
  if (hsv.hasHue) s.hue = Number($("hue").value);
  return s;
}

function rate(ms, pixels) {
  return `${ms.toFixed(1)} ms, ${(pixels / 1e6 / (ms / 1000)).toFixed(0)} MP/s`;
}

// A move of a slider: the preview's original pixels copied into wasm memory,
// adjusted there and drawn. The photo's value range is found once (normalize
// stretches the preview over it, as the download), and the ImageData over
// wasm memory is kept between moves, made again only if memory grew and
// detached it.
function adjustPreview() {
  const { preview, wasm } = state;
  if (!preview) return;
  const begin = performance.now();
  const live = () => {
    if (!state.imageData || state.imageData.data.byteLength === 0) state.imageData = wasm.imageData();
    return state.imageData;
  };
  live().data.set(preview.original);
  const s = settings();
  // Normalize stretches over the whole photo's range, as the download does.
  if (s.normalize) s.normalize = [state.full.range.min, state.full.range.max];
  const start = performance.now();
  hsv.adjust(wasm, s);
  const ms = performance.now() - start;
  afterContext.putImageData(live(), 0, 0); // the adjustment's tables may have grown memory
  state.lastPreviewMs = ms;
  state.lastMoveMs = performance.now() - begin;
  $("timing").textContent = `Preview ${preview.width} x ${preview.height}: ${rate(ms, preview.width * preview.height)}` +
    ` (${state.lastMoveMs.toFixed(1)} ms with the copy and drawing)`;
}

async function adjustFull() {
  const { full } = state;
  if (!full) return;
  const run = ++state.fullRuns;
  $("download").disabled = true;
  // Cross-origin isolated, the copy is shared: the workers adjust it where it
  // lies, and this thread copies nothing more.
  const copy = globalThis.crossOriginIsolated ? new Uint8ClampedArray(new SharedArrayBuffer(full.original.length)) : new Uint8ClampedArray(full.original.length);
  copy.set(full.original);
  await workersStarted;
  const start = performance.now();
  await hsv.adjustInWorkers({ data: copy, width: full.width, height: full.height }, settings());
  const ms = performance.now() - start;
  if (run !== state.fullRuns) return; // a later release has started another
  state.fullResult = copy;
  $("full-timing").textContent = `Full ${full.width} x ${full.height} (${(full.width * full.height / 1e6).toFixed(1)} MP) in workers: ${rate(ms, full.width * full.height)}`;
  $("download").disabled = false;
}

function released() {
  state.pending = adjustFull();
  return state.pending;
}

// Straight (not premultiplied) RGBA of an image file, by WebCodecs'
// ImageDecoder: a canvas would premultiply by alpha and change the colour of
// every translucent pixel. Where the browser has no ImageDecoder, the canvas
// it is: exact for an opaque photo, and for one with translucent pixels the
// page says that it cannot keep them.
async function decode(blob) {
  const type = blob.type || "image/png";
  if (typeof ImageDecoder !== "undefined" && (await ImageDecoder.isTypeSupported(type).catch(() => false))) {
    const decoder = new ImageDecoder({ data: await blob.arrayBuffer(), type, premultiplyAlpha: "none", colorSpaceConversion: "none" });
    try {
      const { image } = await decoder.decode();
      const width = image.displayWidth, height = image.displayHeight;
      const data = new Uint8ClampedArray(width * height * 4);
      // Copied as decoded and reordered here: copyTo's own conversion to
      // RGBA goes through premultiplied pixels (those of alpha 0 come out black).
      const order = { RGBA: [0, 1, 2, 3], RGBX: [0, 1, 2, -1], BGRA: [2, 1, 0, 3], BGRX: [2, 1, 0, -1] }[image.format];
      if (order && image.allocationSize() === data.length) {
        const raw = new Uint8Array(data.length);
        await image.copyTo(raw);
        for (let i = 0; i < raw.length; i += 4) {
          for (let c = 0; c < 4; ++c) data[i + c] = order[c] < 0 ? 255 : raw[i + order[c]];
        }
      } else {
        await image.copyTo(data, { format: "RGBA", colorSpace: "srgb" }); // no alpha to lose (as JPEG's)
      }
      image.close();
      return { width, height, data, exact: true };
    } finally {
      decoder.close();
    }
  }
  const bitmap = await createImageBitmap(blob, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  let opaque = true;
  for (let i = 3; i < data.length && opaque; i += 4) opaque = data[i] === 255;
  return { width: bitmap.width, height: bitmap.height, data, exact: opaque };
}

// The preview: every pixel one of the photo's own (nearest), so that its
// adjustment is exactly that of those pixels.
function shrink(full, width, height) {
  const data = new Uint8ClampedArray(width * height * 4);
  const source = new Uint32Array(full.data.buffer, full.data.byteOffset, full.width * full.height);
  const target = new Uint32Array(data.buffer);
  for (let y = 0; y < height; ++y) {
    const row = Math.min(full.height - 1, Math.floor(((y + 0.5) * full.height) / height)) * full.width;
    for (let x = 0; x < width; ++x) target[y * width + x] = source[row + Math.min(full.width - 1, Math.floor(((x + 0.5) * full.width) / width))];
  }
  return data;
}

function say(text) {
  $("message").textContent = text;
  $("message").hidden = !text;
}

async function open(blob) {
  let full;
  try {
    full = await decode(blob);
  } catch (error) {
    say(`${blob.name ?? "The file"} cannot be read as an image (${error.message}).`);
    return;
  }
  say(full.exact ? "" : "This photo has translucent pixels, and this browser has no ImageDecoder: through a canvas their " +
    "colour cannot be kept exact, so neither the result nor the download is exact there.");
  state.full = { width: full.width, height: full.height, original: full.data, range: hsv.valueRange({ data: full.data, width: full.width, height: full.height }) };
  const scale = Math.min(1, PREVIEW_MAX / Math.max(full.width, full.height));
  const width = Math.max(1, Math.round(full.width * scale)), height = Math.max(1, Math.round(full.height * scale));
  for (const canvas of [before, after]) {
    canvas.width = width;
    canvas.height = height;
  }
  const original = shrink(full, width, height);
  before.getContext("2d").putImageData(new ImageData(original, width, height), 0, 0);
  if (state.wasm) state.wasm.free();
  state.imageData = null;
  state.wasm = hsv.allocImage(width, height);
  state.preview = { width, height, original };
  adjustPreview();
  await released();
}

// "+0" reads as unchanged, as "+45" and "-30" read as changes.
function signed(value) {
  return Number(value) < 0 ? String(value) : `+${value}`;
}

let frame = 0;
for (const id of ["saturation", "value", "hue", "normalize"]) {
  const input = $(id);
  input.addEventListener("input", () => {
    const out = $(`${id}-out`);
    if (out) out.textContent = signed(input.value);
    if (!frame) frame = requestAnimationFrame(() => { frame = 0; adjustPreview(); });
  });
  input.addEventListener("change", () => {
    adjustPreview();
    released();
  });
}

$("file").addEventListener("change", () => {
  if ($("file").files[0]) open($("file").files[0]);
});
const stage = $("stage");
stage.addEventListener("dragover", (event) => { event.preventDefault(); stage.classList.add("dropping"); });
stage.addEventListener("dragleave", () => stage.classList.remove("dropping"));
stage.addEventListener("drop", (event) => {
  event.preventDefault();
  stage.classList.remove("dropping");
  const file = event.dataTransfer.files[0];
  if (file) open(file);
});
function split(x) {
  const box = stage.getBoundingClientRect();
  const percent = Math.max(0, Math.min(100, ((x - box.left) / box.width) * 100));
  // Side by side, not one over the other: translucent pixels would mix.
  before.style.clipPath = `inset(0 ${100 - percent}% 0 0)`;
  after.style.clipPath = `inset(0 0 0 ${percent}%)`;
  $("divider").style.left = `${percent}%`;
}
stage.addEventListener("pointermove", (event) => split(event.clientX));
stage.addEventListener("pointerdown", (event) => split(event.clientX));

// A PNG of straight RGBA, encoded here: a canvas would premultiply it first.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  let c = 0xffffffff;
  for (const b of out.subarray(4, 8 + data.length)) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  view.setUint32(8 + data.length, (c ^ 0xffffffff) >>> 0);
  return out;
}
async function encodePng(rgba, width, height) {
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 6], 8); // 8 bits, RGBA
  const rows = new Uint8Array(height * (1 + width * 4));
  for (let y = 0; y < height; ++y) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (1 + width * 4) + 1);
  const zlib = new Uint8Array(await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
  return new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", zlib), chunk("IEND", new Uint8Array(0))], { type: "image/png" });
}

$("download").addEventListener("click", async () => {
  const { full, fullResult } = state;
  const blob = await encodePng(fullResult, full.width, full.height);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = "hsvscale.png";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

// For the tests and the curious: the state, and a promise for the full
// adjustment in flight.
window.hsvDemo = { hsv, state, settings, idle: () => state.pending, open };
const sample = await fetch("sample.png");
window.hsvDemo.ready = open(await sample.blob());
await window.hsvDemo.ready;
document.body.dataset.ready = "true";
