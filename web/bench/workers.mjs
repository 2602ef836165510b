// adjustInWorkers against adjust in Node: ns a pixel on one large photo-like
// RGBA image, by transfer (an ordinary buffer, copied out in bands) and on a
// SharedArrayBuffer (adjusted where it lies), for 1 and 2 or more workers;
// and how long the main thread is busy meanwhile (event loop utilisation).
//
//   node bench/workers.mjs [--package DIR] [--size N] [--runs N] [--workers 1,2] [--image noise|gradient]
//
// DIR is a staged package (default ../build/web/package); an older one
// (src/index.js alone) is taken too, to compare in one sitting.
import { existsSync } from "node:fs";
import path from "node:path";
import { availableParallelism } from "node:os";
import { performance } from "node:perf_hooks";
import { fileURLToPath, pathToFileURL } from "node:url";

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

// Noise (every pixel its own colour), or a smooth gradient (neighbours alike).
function photo(buffer) {
  const data = new Uint8ClampedArray(buffer);
  let s = 1;
  for (let y = 0, i = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x, i += 4) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      if (image === "noise") {
        data[i] = s >>> 24;
        data[i + 1] = s >>> 16;
        data[i + 2] = s >>> 8;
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

async function best(f) {
  let t = Infinity, busy = 0;
  for (let i = 0; i < runs; ++i) {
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
const plain = photo(new ArrayBuffer(pixels * 4));
const shared = photo(new SharedArrayBuffer(pixels * 4));
console.log(`${size} x ${size} RGBA ${image}, ${availableParallelism()} processors, package ${pkg}, best of ${runs}`);
console.log("what\tns/px\tms\tmain thread busy ms");
const line = (what, { ms, busy }) => console.log(`${what}\t${ns(ms)}\t${ms.toFixed(1)}\t${busy.toFixed(1)}`);
line("adjust", await best(() => hsv.adjust({ data: plain, width: size, height: size }, settings)));
for (const workers of counts) {
  await hsv.adjustInWorkers({ data: plain.subarray(0, size * 4 * workers), width: size, height: workers }, settings, { workers });
  line(`workers ${workers}, transfer`, await best(() => hsv.adjustInWorkers({ data: plain, width: size, height: size }, settings, { workers })));
  line(`workers ${workers}, shared`, await best(() => hsv.adjustInWorkers({ data: shared, width: size, height: size }, settings, { workers })));
}
await hsv.terminateWorkers();
