// The web package's benchmark: ns a pixel in Node and in headless Chromium on
// the bench images (photo, camera, distinct; made by bench/make_image) against
// the native library, and in Node against sharp, photon-node and jimp on the
// same RGBA buffers (with how far each is from exact); the .wasm sizes raw and
// gzip; a canvas round trip's cost beside the filter's; the demo's slider
// preview of a 12 MP photo.
//
//   node bench/web_bench.mjs [--build DIR] [--size N] [--runs N] [--no-browser]
//
// Needs a build with the web package (DIR/web/package), npm ci in web/ (for
// Chromium) and in web/bench/ (for the other libraries: each missing one is
// skipped, saying so).
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync, existsSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { tmpdir, cpus } from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromiumArgs, startServer } from "../web/tools/local-page.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const build = path.resolve(option("--build", path.join(root, "build")));
const size = Number(option("--size", 4096));
const runs = Number(option("--runs", 5));
const pkg = path.join(build, "web", "package");
const golden = path.join(build, "web", "web_golden");
const settings = { saturation: 20, value: -10 };
const work = mkdtempSync(path.join(tmpdir(), "hsvscale-web-bench-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

const { load } = await import(pathToFileURL(path.join(pkg, "src", "node.js")).href);
const fromBench = createRequire(path.join(root, "web", "bench", "package.json"));
const fromWeb = createRequire(path.join(root, "web", "package.json"));
const optional = async (name, req) => {
  try {
    return await import(pathToFileURL(req.resolve(name)).href);
  } catch {
    console.log(`(${name} is not installed: npm ci in web/bench/ for it)`);
    return null;
  }
};

function readPpm(file) {
  const b = readFileSync(file);
  let at = 0;
  const token = () => {
    while (b[at] === 32 || b[at] === 10 || b[at] === 9 || b[at] === 13) ++at;
    const start = at;
    while (!(b[at] === 32 || b[at] === 10 || b[at] === 9 || b[at] === 13)) ++at;
    return b.subarray(start, at).toString();
  };
  token();
  const width = Number(token()), height = Number(token());
  token();
  const rgb = b.subarray(at + 1, at + 1 + width * height * 3);
  const rgba = new Uint8Array(width * height * 4);
  for (let p = 0, q = 0; p < rgb.length; p += 3, q += 4) {
    rgba[q] = rgb[p]; rgba[q + 1] = rgb[p + 1]; rgba[q + 2] = rgb[p + 2]; rgba[q + 3] = 255;
  }
  return { width, height, rgba };
}

function best(n, f) {
  let t = Infinity;
  for (let i = 0; i < n; ++i) {
    const start = performance.now();
    f();
    t = Math.min(t, performance.now() - start);
  }
  return t;
}

const ns = (ms, pixels) => (ms * 1e6) / pixels;
const rows = [];
const row = (...cells) => {
  rows.push(cells);
  console.log(cells.join("\t"));
};

// Colour samples that differ from hsvscale's, and by how much at most.
function difference(theirs, ours) {
  let differ = 0, most = 0, count = 0;
  for (let i = 0; i < ours.length; ++i) {
    if (i % 4 === 3) continue;
    ++count;
    const d = Math.abs(theirs[i] - ours[i]);
    if (d) ++differ;
    most = Math.max(most, d);
  }
  return `${((100 * differ) / count).toFixed(1)} % of samples differ, by up to ${most}`;
}

console.log(`processor: ${cpus()[0].model}; Node ${process.versions.node}; images ${size} x ${size} (distinct: 4096 x 4096)`);
for (const file of ["hsvscale-simd.wasm", "hsvscale-scalar.wasm"]) {
  const bytes = readFileSync(path.join(pkg, "dist", file));
  row("size", file, `${bytes.length} B`, `${gzipSync(bytes, { level: 9 }).length} B gzip`);
}

const images = {};
for (const name of ["photo", "camera", "distinct"]) {
  const file = path.join(work, `${name}.ppm`);
  const made = spawnSync(path.join(build, "bench", "make_image"), name === "distinct" ? [name] : [name, String(size), String(size)], { maxBuffer: 1 << 30 });
  if (made.status !== 0) throw new Error(`make_image ${name} failed`);
  writeFileSync(file, made.stdout);
  images[name] = { ...readPpm(file), file };
}

const simd = await load({ simd: true });
const scalar = await load({ simd: false });
const sharp = (await optional("sharp", fromBench))?.default;
const photon = await optional("@silvia-odwyer/photon-node", fromBench);
const jimp = await optional("jimp", fromBench);

for (const [name, image] of Object.entries(images)) {
  const pixels = image.width * image.height;
  const raw = path.join(work, `${name}.rgba`);
  writeFileSync(raw, image.rgba);
  const native = spawnSync(golden, ["time", "RGBA", "8", "0", "host", String(image.width), String(image.height),
    "20", "-10", "none", "0", "0", "0", String(runs)], { input: image.rgba, maxBuffer: 1 << 30 });
  const [nativeNs, nativePath] = native.stdout.toString().trim().split(" ");
  row(name, "native library (plan)", `${Number(nativeNs).toFixed(2)} ns/px`, nativePath);

  const ours = image.rgba.slice();
  simd.adjust({ data: ours, width: image.width, height: image.height }, settings);
  for (const [label, hsv] of [["Node wasm SIMD", simd], ["Node wasm scalar", scalar]]) {
    const inWasm = hsv.allocImage(image.width, image.height);
    const t = best(runs, () => {
      inWasm.data.set(image.rgba);
      hsv.adjust(inWasm, settings);
    });
    // The copy into wasm memory is outside the filter: timed apart.
    const copyMs = best(runs, () => inWasm.data.set(image.rgba));
    row(name, `${label}, image in wasm memory`, `${ns(t - copyMs, pixels).toFixed(2)} ns/px`);
    inWasm.free();
    const js = image.rgba.slice();
    const tj = best(runs, () => {
      js.set(image.rgba);
      hsv.adjust({ data: js, width: image.width, height: image.height }, settings);
    }) - best(runs, () => js.set(image.rgba));
    row(name, `${label}, image in JS memory (4 MiB window)`, `${ns(tj, pixels).toFixed(2)} ns/px`);
  }
  const shared = new Uint8Array(new SharedArrayBuffer(image.rgba.length));
  let tw = Infinity;
  for (let i = 0; i < runs; ++i) {
    shared.set(image.rgba);
    const start = performance.now();
    await simd.adjustInWorkers({ data: shared, width: image.width, height: image.height }, settings, { workers: 2 });
    tw = Math.min(tw, performance.now() - start);
  }
  row(name, "Node wasm SIMD, 2 workers, SharedArrayBuffer", `${ns(tw, pixels).toFixed(2)} ns/px`);

  if (sharp) {
    // toBuffer is asynchronous: the whole promise is timed.
    let out, ta = Infinity;
    for (let i = 0; i < Math.min(runs, 3); ++i) {
      const start = performance.now();
      out = await sharp(image.rgba, { raw: { width: image.width, height: image.height, channels: 4 } })
        .modulate({ saturation: 1.2, brightness: 0.9 }).raw().toBuffer();
      ta = Math.min(ta, performance.now() - start);
    }
    row(name, "sharp modulate", `${ns(ta, pixels).toFixed(2)} ns/px`, difference(out, ours));
  }
  if (photon) {
    let out;
    const t = best(Math.min(runs, 3), () => {
      const img = new photon.PhotonImage(image.rgba.slice(), image.width, image.height);
      photon.saturate_hsv(img, 0.2);
      photon.darken_hsv(img, 0.1);
      out = img.get_raw_pixels();
      img.free();
    });
    row(name, "photon-node saturate_hsv + darken_hsv", `${ns(t, pixels).toFixed(2)} ns/px`, difference(out, ours));
  }
  if (jimp && name === "photo") {
    // Slow: a 512 x 512 corner is enough to see the rate.
    const w = 512, h = 512;
    const crop = new Uint8Array(w * h * 4);
    for (let y = 0; y < h; ++y) crop.set(image.rgba.subarray(y * image.width * 4, (y * image.width + w) * 4), y * w * 4);
    const t = best(1, () => {
      const j = new jimp.Jimp({ width: w, height: h, data: Buffer.from(crop) });
      j.color([{ apply: "saturate", params: [20] }, { apply: "darken", params: [10] }]);
    });
    row(name, "jimp color saturate + darken (512 x 512)", `${ns(t, w * h).toFixed(0)} ns/px`);
  }
}

// Chromium: the same images, the same calls, in a page served from 127.0.0.1.
async function browser() {
  let chromium;
  try {
    ({ chromium } = fromWeb("playwright-core"));
  } catch {
    console.log("(playwright-core is not installed: npm ci in web/ for the Chromium figures)");
    return;
  }
  const executable = process.env.HSVSCALE_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(executable)) {
    console.log(`(no Chromium at ${executable})`);
    return;
  }
  const { server, url } = await startServer(pkg, ["--mount", `/bench=${work}`]);
  const profile = mkdtempSync(path.join(tmpdir(), "hsvscale-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable, headless: true,
    args: chromiumArgs,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${url}index.html`);
    await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
    row("Chromium", await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)[0]));
    for (const name of Object.keys(images)) {
      const result = await page.evaluate(async ({ name, runs, settings }) => {
        const { hsv } = window.hsvDemo;
        const b = new Uint8Array(await (await fetch(`/bench/${name}.rgba`)).arrayBuffer());
        const ppm = new Uint8Array(await (await fetch(`/bench/${name}.ppm`)).arrayBuffer());
        const header = new TextDecoder().decode(ppm.subarray(0, 40)).split(/\s+/);
        const width = Number(header[1]), height = Number(header[2]);
        const best = (f) => { let t = Infinity; for (let i = 0; i < runs; ++i) { const s = performance.now(); f(); t = Math.min(t, performance.now() - s); } return t; };
        const image = hsv.allocImage(width, height);
        const copy = best(() => image.data.set(b));
        const inWasm = best(() => { image.data.set(b); hsv.adjust(image, settings); }) - copy;
        image.free();
        const js = new Uint8ClampedArray(b);
        const inJs = best(() => { js.set(b); hsv.adjust({ data: js, width, height }, settings); }) - best(() => js.set(b));
        // The canvas round trip of the same pixels.
        const canvas = new OffscreenCanvas(width, height);
        const ctx = canvas.getContext("2d", { willReadFrequently: true });
        const data = new ImageData(new Uint8ClampedArray(b), width, height);
        const put = best(() => ctx.putImageData(data, 0, 0));
        const get = best(() => ctx.getImageData(0, 0, width, height));
        return { pixels: width * height, inWasm, inJs, put, get };
      }, { name, runs, settings });
      row(name, "Chromium wasm SIMD, image in wasm memory", `${ns(result.inWasm, result.pixels).toFixed(2)} ns/px`);
      row(name, "Chromium wasm SIMD, image in JS memory", `${ns(result.inJs, result.pixels).toFixed(2)} ns/px`);
      row(name, "Chromium canvas putImageData + getImageData", `${(result.put + result.get).toFixed(1)} ms`,
        `(${ns(result.put + result.get, result.pixels).toFixed(2)} ns/px)`);
    }
    // The demo's slider on a 12 MP photo, as the page does it: the photo
    // opened by the demo itself, then saturation and hue moved while the
    // preview is timed (its adjustment alone, and with the copy and drawing).
    const preview = await page.evaluate(async ({ runs, size }) => {
      const demo = window.hsvDemo;
      const width = 4000, height = 3000;
      const source = new Uint8ClampedArray(await (await fetch("/bench/photo.rgba")).arrayBuffer());
      const rgba = new Uint8ClampedArray(width * height * 4);
      for (let y = 0; y < height; ++y) {
        const from = ((y % size) * size) * 4;
        for (let x = 0; x < width; x += size) {
          const n = Math.min(size, width - x);
          rgba.set(source.subarray(from, from + n * 4), (y * width + x) * 4);
        }
      }
      const canvas = new OffscreenCanvas(width, height);
      canvas.getContext("2d").putImageData(new ImageData(rgba, width, height), 0, 0);
      await demo.open(await canvas.convertToBlob({ type: "image/png" }));
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const adjust = [], move = [];
      for (let i = 0; i < runs * 8; ++i) {
        const input = document.getElementById(i % 2 ? "hue" : "saturation");
        input.value = String(i % 2 ? (i * 7) % 180 : (i * 3) % 100);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await frame();
        await frame();
        adjust.push(demo.state.lastPreviewMs);
        move.push(demo.state.lastMoveMs);
      }
      const sorted = (a) => a.slice().sort((x, y) => x - y);
      const [a, m] = [sorted(adjust), sorted(move)];
      return { pw: demo.state.preview.width, ph: demo.state.preview.height,
        adjust: [a[0], a[a.length >> 1], a[a.length - 1]], move: [m[0], m[m.length >> 1], m[m.length - 1]] };
    }, { runs, size });
    const ms = (t) => t.map((x) => x.toFixed(1)).join(" / ");
    row("12 MP photo", `demo slider preview ${preview.pw} x ${preview.ph}`, `adjust ${ms(preview.adjust)} ms`,
      `with copy and drawing ${ms(preview.move)} ms a move (best / median / worst)`);
  } finally {
    await context.close();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
  }
}
if (!args.includes("--no-browser")) await browser();
await simd.terminateWorkers();
