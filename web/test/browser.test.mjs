// The demo in headless Chromium: it loads without console errors, runs the
// SIMD build, each slider gives the native library's exact pixels of the
// opaque sample (read back from the canvas), and the download is a PNG of the
// photo's size. A screenshot is kept in the artefacts directory.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { deflateSync, inflateSync } from "node:zlib";
import { golden, firstDifference } from "./helpers.mjs";
import { chromiumArgs, startServer } from "../tools/local-page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "package.json"));
const { chromium } = require("playwright-core");
const artefacts = process.env.HSVSCALE_WEB_ARTEFACTS ?? mkdtempSync(path.join(tmpdir(), "hsvscale-artefacts-"));
mkdirSync(artefacts, { recursive: true });

// PNGs of 8-bit RGBA with unfiltered rows: what the test opens, and what the demo saves.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function pngChunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  let c = 0xffffffff;
  for (const b of out.subarray(4, 8 + data.length)) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}
function writePng(rgba, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; ++y) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (1 + width * 4) + 1);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows)), pngChunk("IEND", Buffer.alloc(0))]);
}
function readPng(png) {
  assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], "a PNG");
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  assert.deepEqual([png[24], png[25], png[28]], [8, 6, 0], "8-bit RGBA, not interlaced");
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.subarray(at + 4, at + 8).toString() === "IDAT") idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    assert.equal(rows[y * (1 + width * 4)], 0, "unfiltered rows");
    rgba.set(rows.subarray(y * (1 + width * 4) + 1, (y + 1) * (1 + width * 4)), y * width * 4);
  }
  return { width, height, rgba };
}

// A translucent photo wider than the preview, with its darkest and lightest
// pixels where the preview's nearest pixels do not fall.
function translucent() {
  const width = 1600, height = 100;
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0, i = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x, i += 4) rgba.set([60 + ((x * 7) % 130), 60 + ((y * 13) % 130), 60 + (((x + y) * 5) % 130), x % 256], i);
  }
  rgba.set([255, 255, 255, 255], 2 * 4);
  rgba.set([0, 0, 0, 255], (width + 2) * 4);
  return { width, height, rgba };
}

const bytesIn = (page, expression) => page.evaluate((expression) => {
  const data = new Uint8Array(eval(expression).slice().buffer);
  let text = "";
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return btoa(text);
}, expression).then((base64) => new Uint8Array(Buffer.from(base64, "base64")));

const pixelsOf = (page, id) => page.evaluate((id) => {
  const canvas = document.getElementById(id);
  const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let text = "";
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return { width: canvas.width, height: canvas.height, base64: btoa(text) };
}, id).then(({ width, height, base64 }) => ({ width, height, bytes: new Uint8Array(Buffer.from(base64, "base64")) }));

// The demo's server and a browser page on it, closed after the test; the
// console's errors and warnings, failed requests and page errors listed.
async function openDemo(t) {
  const { server, url } = await startServer(process.env.HSVSCALE_WEB_PACKAGE);
  const profile = mkdtempSync(path.join(tmpdir(), "hsvscale-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.HSVSCALE_CHROMIUM, headless: true, acceptDownloads: true,
    viewport: { width: 1400, height: 820 },
    args: chromiumArgs,
  });
  t.after(async () => {
    await context.close();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(`${m.type()}: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  return { url, context, page, problems };
}

// The download of the photo the page has open.
async function saveDownload(page) {
  const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  return readPng(readFileSync(await saved.path()));
}

const setAll = (page, values) => page.evaluate((values) => {
  for (const [id, value] of Object.entries(values)) {
    const input = document.getElementById(id);
    if (input.type === "checkbox") input.checked = value; else input.value = String(value);
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }
}, values);

test("the demo in Chromium", async (t) => {
  const { url, page, problems } = await openDemo(t);

  // The server answers a path it cannot decode, and goes on serving.
  assert.equal((await fetch(`${url}%E0%A4%A`)).status, 400);
  assert.equal((await fetch(url)).status, 200);

  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
  assert.deepEqual(problems, [], "no console errors while loading");
  assert.equal(await page.evaluate(() => globalThis.crossOriginIsolated), true, "isolated: the workers share the photo");
  assert.equal(await page.textContent("#saturation-out"), "+0", "no change reads as +0");
  assert.equal(await page.evaluate(() => window.hsvDemo.hsv.simd), true, "SIMD detected");
  assert.equal(await page.evaluate(() => window.hsvDemo.hsv.paths[0]), "wasm_simd");

  // The library is 2.1: the hue slider is shown.
  assert.equal(await page.isVisible("#hue"), true, "the hue slider is shown");
  const moves = [
    ["saturation", 45, { saturation: 45, value: 0, normalize: false, hue: 0 }],
    ["value", -30, { saturation: 45, value: -30, normalize: false, hue: 0 }],
    ["normalize", true, { saturation: 45, value: -30, normalize: true, hue: 0 }],
    ["hue", 90, { saturation: 45, value: -30, normalize: true, hue: 90 }],
    ["hue", -150, { saturation: 45, value: -30, normalize: true, hue: -150 }],
  ];
  const beforePixels = await pixelsOf(page, "before");
  for (const [id, value, expectedSettings] of moves) {
    await page.evaluate(([id, value]) => {
      const input = document.getElementById(id);
      if (input.type === "checkbox") input.checked = value; else input.value = String(value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, [id, value]);
    await page.evaluate(() => window.hsvDemo.idle());
    assert.deepEqual(await page.evaluate(() => window.hsvDemo.settings()), expectedSettings);
    const out = await page.textContent(`#${id}-out`).catch(() => null);
    if (typeof value === "number") assert.equal(out, value < 0 ? String(value) : `+${value}`);
    const shown = await pixelsOf(page, "after");
    const kind = { layout: "RGBA", bits: 8, width: shown.width, height: shown.height };
    const expected = golden(kind, beforePixels.bytes, expectedSettings);
    assert.equal(firstDifference(shown.bytes, expected), null, `after moving ${id}`);
  }
  assert.match(await page.textContent("#timing"), /Preview \d+ x \d+: [\d.]+ ms, \d+ MP\/s/);
  assert.match(await page.textContent("#full-timing"), /Full 1200 x 750 .* in workers: [\d.]+ ms/);

  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const saved = path.join(artefacts, "download.png");
  await download.saveAs(saved);
  const png = readFileSync(saved);
  assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], "a PNG");
  assert.equal(png.subarray(12, 16).toString(), "IHDR");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1200, 750], "the photo's size");

  // The page as docs/web-demo.png shows it: the sample, compared at 45 %.
  const box = await page.locator("#stage").boundingBox();
  await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
  await page.screenshot({ path: path.join(artefacts, "demo.png") });
  // Side by side: left of the divider only "before" is there, right of it only "after", so that
  // translucent pixels of one never show through the other.
  const at = (share) => page.evaluate(([x, y]) => document.elementsFromPoint(x, y).map((e) => e.id).filter((id) => id === "before" || id === "after"),
    [box.x + box.width * share, box.y + box.height / 2]);
  assert.deepEqual(await at(0.25), ["before"]);
  assert.deepEqual(await at(0.75), ["after"]);

  // A translucent photo: decoded to straight RGBA, so that the download at no
  // change holds its pixels as they were, and with a change the library's.
  // The preview is normalized over the whole photo's range, as the download.
  const photo = translucent();
  const save = () => saveDownload(page);
  await setAll(page, { saturation: 0, value: 0, hue: 0, normalize: false });
  await page.setInputFiles("#file", { name: "translucent.png", mimeType: "image/png", buffer: writePng(photo.rgba, photo.width, photo.height) });
  await page.waitForFunction(() => window.hsvDemo.state.full?.width === 1600);
  await page.evaluate(() => window.hsvDemo.idle());
  const kind = { layout: "RGBA", bits: 8, width: photo.width, height: photo.height };
  assert.equal(firstDifference((await save()).rgba, photo.rgba), null, "the download at no change");
  await setAll(page, { saturation: 30, normalize: true });
  await page.evaluate(() => window.hsvDemo.idle());
  const changed = { saturation: 30, value: 0, normalize: true, hue: 0 };
  assert.equal(firstDifference((await save()).rgba, golden(kind, photo.rgba, changed)), null, "the download with a change");
  const preview = await page.evaluate(() => [window.hsvDemo.state.preview.width, window.hsvDemo.state.preview.height]);
  const previewKind = { layout: "RGBA", bits: 8, width: preview[0], height: preview[1] };
  const previewBefore = await bytesIn(page, "window.hsvDemo.state.preview.original");
  const fullRange = golden(kind, photo.rgba, { range: true });
  assert.notDeepEqual(golden(previewKind, previewBefore, { range: true }), fullRange, "the preview's own range differs");
  assert.equal(firstDifference(await bytesIn(page, "window.hsvDemo.state.wasm.data"),
    golden(previewKind, previewBefore, { ...changed, normalize: [fullRange.min, fullRange.max] })), null, "the preview's normalize");

  // A file that is no image is said to be so, and the page goes on.
  await page.setInputFiles("#file", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture\n") });
  await page.waitForSelector("#message:not([hidden])");
  assert.match(await page.textContent("#message"), /notes\.txt cannot be read as an image/);
  await page.click("#download");

  assert.deepEqual(problems, [], "no console errors");
});

// A browser without ImageDecoder decodes through a canvas, which keeps an
// opaque photo exact but not the colour of translucent pixels: the opaque
// one comes back unchanged at no change with nothing said, and the
// translucent one is said not to be exact.
test("the demo without ImageDecoder", async (t) => {
  const { page, url, context, problems } = await openDemo(t);
  await context.addInitScript(() => { delete globalThis.ImageDecoder; });
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
  assert.equal(await page.evaluate(() => typeof globalThis.ImageDecoder), "undefined", "ImageDecoder is gone");
  await setAll(page, { saturation: 0, value: 0, hue: 0, normalize: false });
  const photo = translucent();
  const opaque = photo.rgba.slice();
  for (let i = 3; i < opaque.length; i += 4) opaque[i] = 255;
  for (const [name, rgba, exact] of [["opaque.png", opaque, true], ["translucent.png", photo.rgba, false]]) {
    await page.setInputFiles("#file", { name, mimeType: "image/png", buffer: writePng(rgba, photo.width, photo.height) });
    await page.waitForFunction((alpha) => window.hsvDemo.state.full?.width === 1600 && window.hsvDemo.state.full.original[3] === alpha, rgba[3]);
    await page.evaluate(() => window.hsvDemo.idle());
    const said = await page.isVisible("#message") ? await page.textContent("#message") : "";
    if (exact) {
      assert.equal(said, "", `${name}: nothing said`);
      assert.equal(firstDifference((await saveDownload(page)).rgba, rgba), null, `${name}: the download at no change`);
    } else {
      assert.match(said, /translucent pixels.*cannot be kept exact/, name);
      assert.notEqual(firstDifference((await saveDownload(page)).rgba, rgba), null, `${name}: the canvas did change it`);
    }
  }
  assert.deepEqual(problems, [], "no console errors");
});
