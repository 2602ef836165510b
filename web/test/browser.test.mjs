// The demo in headless Chromium: it loads without console errors, runs the
// SIMD build, each slider gives the native library's exact pixels of the
// opaque sample (read back from the canvas), and the download is a PNG of the
// photo's size. A screenshot is kept in the artefacts directory.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { golden, firstDifference } from "./helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "package.json"));
const { chromium } = require("playwright-core");
const artefacts = process.env.HSVSCALE_WEB_ARTEFACTS ?? mkdtempSync(path.join(tmpdir(), "hsvscale-artefacts-"));
mkdirSync(artefacts, { recursive: true });

// The page's server, on 127.0.0.1 and a free port, serving the staged package.
async function startServer() {
  const server = spawn(process.execPath, [path.join(here, "..", "tools", "serve.mjs"), "--port", "0",
    "--package", process.env.HSVSCALE_WEB_PACKAGE], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    server.stdout.on("data", (d) => {
      const m = String(d).match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve(m[0]);
    });
    server.on("exit", (code) => reject(new Error(`server exited ${code}`)));
  });
  return { server, url };
}

const pixelsOf = (page, id) => page.evaluate((id) => {
  const canvas = document.getElementById(id);
  const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let text = "";
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return { width: canvas.width, height: canvas.height, base64: btoa(text) };
}, id).then(({ width, height, base64 }) => ({ width, height, bytes: new Uint8Array(Buffer.from(base64, "base64")) }));

test("the demo in Chromium", async (t) => {
  const { server, url } = await startServer();
  const profile = mkdtempSync(path.join(tmpdir(), "hsvscale-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.HSVSCALE_CHROMIUM, headless: true, acceptDownloads: true,
    viewport: { width: 1400, height: 820 },
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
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

  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
  assert.deepEqual(problems, [], "no console errors while loading");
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

  const box = await page.locator("#stage").boundingBox();
  await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
  await page.screenshot({ path: path.join(artefacts, "demo.png") });
  assert.deepEqual(problems, [], "no console errors");
});
