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

function settings() {
  const s = { saturation: Number($("saturation").value), value: Number($("value").value), normalize: $("normalize").checked };
  if (hsv.hasHue) s.hue = Number($("hue").value);
  return s;
}

function rate(ms, pixels) {
  return `${ms.toFixed(1)} ms, ${(pixels / 1e6 / (ms / 1000)).toFixed(0)} MP/s`;
}

// A move of a slider: the preview's original pixels copied into wasm memory,
// adjusted there and drawn. The preview's value range is found once a photo
// (normalize over it is the same stretch as over the image each time), and
// the ImageData over wasm memory is kept between moves, made again only if
// memory grew and detached it.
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
  if (s.normalize) s.normalize = [preview.range.min, preview.range.max];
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
  const copy = full.original.slice();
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

async function open(blob) {
  const bitmap = await createImageBitmap(blob);
  const fullCanvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const fullContext = fullCanvas.getContext("2d", { willReadFrequently: true });
  fullContext.drawImage(bitmap, 0, 0);
  state.full = { width: bitmap.width, height: bitmap.height, original: fullContext.getImageData(0, 0, bitmap.width, bitmap.height).data };
  const scale = Math.min(1, PREVIEW_MAX / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale)), height = Math.max(1, Math.round(bitmap.height * scale));
  for (const canvas of [before, after]) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = before.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0, width, height);
  const original = context.getImageData(0, 0, width, height);
  if (state.wasm) state.wasm.free();
  state.imageData = null;
  state.wasm = hsv.allocImage(width, height);
  state.wasm.data.set(original.data);
  state.preview = { width, height, original: original.data, range: hsv.valueRange(state.wasm) };
  adjustPreview();
  await released();
}

let frame = 0;
for (const id of ["saturation", "value", "hue", "normalize"]) {
  const input = $(id);
  input.addEventListener("input", () => {
    const out = $(`${id}-out`);
    if (out) out.textContent = input.value;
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
  after.style.clipPath = `inset(0 0 0 ${percent}%)`;
  $("divider").style.left = `${percent}%`;
}
stage.addEventListener("pointermove", (event) => split(event.clientX));
stage.addEventListener("pointerdown", (event) => split(event.clientX));

$("download").addEventListener("click", async () => {
  const { full, fullResult } = state;
  const canvas = new OffscreenCanvas(full.width, full.height);
  canvas.getContext("2d").putImageData(new ImageData(fullResult, full.width, full.height), 0, 0);
  const blob = await canvas.convertToBlob({ type: "image/png" });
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
