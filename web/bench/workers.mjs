// adjustInWorkers against adjust in Node: ns a pixel on one large photo-like
// RGBA image, by transfer (an ordinary buffer, copied out in bands) and on a
// SharedArrayBuffer (adjusted where it lies), for 1 and 2 or more workers;
// and how long the main thread is busy meanwhile (event loop utilisation).
//
//   node bench/workers.mjs [--package DIR] [--size N] [--runs N] [--workers 1,2] [--image noise|gradient] [--browser]
//
// --browser: the same in headless Chromium (the demo's page, cross-origin
// isolated, so that it has SharedArrayBuffer), after Node.
//
// DIR is a staged package (default ../build/web/package); an older one
// (src/index.js alone) is taken too, to compare in one sitting.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { availableParallelism } from "node:os";
import { performance } from "node:perf_hooks";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromiumArgs, startServer } from "../tools/local-page.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const pkg = path.resolve(option("--package", path.join(web, "..", "build", "web", "package")));
const size = Number(option("--size", 4096));
const runs = Number(option("--runs", 5));
const counts = option("--workers", `1,${Math.max(2, availableParallelism())}`).split(",").map(Number);
const settings = { saturation: 20, value: -10 };

const image = option("--image", "noise");
const entry = ["node.js", "index.js"].map((f) => path.join(pkg, "src", f)).find((f) => existsSync(f));
const { load } = await import(pathToFileURL(entry).href);
const hsv = await load();

// Noise (every pixel its own colour), or a smooth gradient (neighbours
// alike), into data; self-contained, so that a page can run it as well.
function fill(data, size, image) {
  let s = 1;
  for (let y = 0, i = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x, i += 4) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      if (image === "noise") {
        // Masked: a clamped array would make every sample above 255 a 255.
        data[i] = s >>> 24;
        data[i + 1] = (s >>> 16) & 255;
        data[i + 2] = (s >>> 8) & 255;
      } else {
        data[i] = (x * 255) / size;
        data[i + 1] = (y * 255) / size;
        data[i + 2] = ((x + y) * 127) / size;
      }
      data[i + 3] = 255;
    }
  }
  return data;
}
const photo = (buffer) => fill(new Uint8ClampedArray(buffer), size, image);

async function best(f, data) {
  let t = Infinity, busy = 0;
  for (let i = 0; i < runs; ++i) {
    data.set(original);
    const before = performance.eventLoopUtilization();
    const start = performance.now();
    await f();
    const ms = performance.now() - start;
    const used = performance.eventLoopUtilization(before);
    if (ms < t) [t, busy] = [ms, used.active];
  }
  return { ms: t, busy };
}

const pixels = size * size;
const ns = (ms) => ((ms * 1e6) / pixels).toFixed(2);
const original = photo(new ArrayBuffer(pixels * 4));
const plain = original.slice();
const shared = new Uint8ClampedArray(new SharedArrayBuffer(pixels * 4));
console.log(`${size} x ${size} RGBA ${image}, ${availableParallelism()} processors, package ${pkg}, best of ${runs}`);
console.log("what\tns/px\tms\tmain thread busy ms");
const line = (what, { ms, busy }) => console.log(`${what}\t${ns(ms)}\t${ms.toFixed(1)}\t${busy.toFixed(1)}`);
line("adjust", await best(() => hsv.adjust({ data: plain, width: size, height: size }, settings), plain));
for (const workers of counts) {
  // The first call on workers just started (startWorkers awaited): what the
  // demo's first full adjustment is.
  await hsv.terminateWorkers();
  await hsv.startWorkers({ workers });
  shared.set(original);
  const start = performance.now();
  await hsv.adjustInWorkers({ data: shared, width: size, height: size }, settings, { workers });
  const first = performance.now() - start;
  console.log(`workers ${workers}, shared, first call after startWorkers\t${ns(first)}\t${first.toFixed(1)}`);
  await hsv.adjustInWorkers({ data: plain.subarray(0, size * 4 * workers), width: size, height: workers }, settings, { workers });
  line(`workers ${workers}, transfer`, await best(() => hsv.adjustInWorkers({ data: plain, width: size, height: size }, settings, { workers }), plain));
  line(`workers ${workers}, shared`, await best(() => hsv.adjustInWorkers({ data: shared, width: size, height: size }, settings, { workers }), shared));
}
await hsv.terminateWorkers();

// In a page: the same calls on the same image, timed there (the main
// thread's share is not measured in a page).
async function browser() {
  const { chromium } = createRequire(path.join(web, "package.json"))("playwright-core");
  const { server, url } = await startServer(pkg);
  const browserApp = await chromium.launch({ executablePath: process.env.HSVSCALE_CHROMIUM ?? "/usr/bin/chromium", headless: true,
    args: chromiumArgs });
  try {
    const page = await browserApp.newPage();
    await page.goto(url);
    await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
    const results = await page.evaluate(async ({ fillSource, size, image, runs, counts, settings }) => {
      const fill = eval(`(${fillSource})`);
      const { hsv } = window.hsvDemo;
      const original = fill(new Uint8ClampedArray(size * size * 4), size, image);
      const plain = original.slice();
      const shared = new Uint8ClampedArray(new SharedArrayBuffer(size * size * 4));
      const best = async (f, data) => {
        let t = Infinity;
        for (let i = 0; i < runs; ++i) {
          data.set(original);
          const start = performance.now();
          await f();
          t = Math.min(t, performance.now() - start);
        }
        return t;
      };
      const out = [["adjust", await best(() => hsv.adjust({ data: plain, width: size, height: size }, settings), plain)]];
      for (const workers of counts) {
        await hsv.startWorkers({ workers });
        out.push([`workers ${workers}, transfer`, await best(() => hsv.adjustInWorkers({ data: plain, width: size, height: size }, settings, { workers }), plain)]);
        out.push([`workers ${workers}, shared`, await best(() => hsv.adjustInWorkers({ data: shared, width: size, height: size }, settings, { workers }), shared)]);
      }
      return { agent: navigator.userAgent.match(/Chrome\/[\d.]+/)[0], isolated: crossOriginIsolated, out };
    }, { fillSource: fill.toString(), size, image, runs, counts, settings });
    console.log(`Chromium ${results.agent}, cross-origin isolated ${results.isolated}\nwhat\tns/px\tms`);
    for (const [what, ms] of results.out) console.log(`${what}\t${ns(ms)}\t${ms.toFixed(1)}`);
  } finally {
    await browserApp.close();
    server.kill();
  }
}
if (args.includes("--browser")) await browser();
