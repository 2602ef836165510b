// adjust by kind of image, in both modules, of one or more staged packages
// run interleaved in one sitting (the least time of each): noise (every
// pixel its own colour: the plan's memo rests and each pixel is computed), a
// smooth gradient (neighbours alike, new colours row after row) and a palette
// of 256 colours (the memo hits). How the memo's choices show in the time.
//
//   node bench/images.mjs [--package DIR]... [--size WxH] [--runs N]
import path from "node:path";
import { existsSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const packages = args.flatMap((a, i) => (a === "--package" ? [path.resolve(args[i + 1])] : []));
if (packages.length === 0) packages.push(path.join(web, "..", "build", "web", "package"));
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const [W, H] = option("--size", "4000x3000").split("x").map(Number);
const runs = Number(option("--runs", 5));
const settings = { saturation: 20, value: -10 };

function make(kind) {
  const d = new Uint8Array(W * H * 4);
  let s = 1;
  for (let y = 0, i = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x, i += 4) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      if (kind === "noise") [d[i], d[i + 1], d[i + 2]] = [s >>> 24, s >>> 16, s >>> 8];
      else if (kind === "palette") [d[i], d[i + 1], d[i + 2]] = [s >>> 24, (s >>> 24) * 7, (s >>> 24) * 13];
      else [d[i], d[i + 1], d[i + 2]] = [(x * 255) / W, (y * 255) / H, ((x + y) * 255) / (W + H)];
      d[i + 3] = 255;
    }
  }
  return d;
}

const kinds = ["noise", "gradient", "palette"];
const images = Object.fromEntries(kinds.map((k) => [k, make(k)]));
const loaded = [];
for (const dir of packages) {
  const entry = ["node.js", "index.js"].map((f) => path.join(dir, "src", f)).find((f) => existsSync(f));
  const { load } = await import(pathToFileURL(entry).href);
  for (const simd of [true, false]) loaded.push({ name: `${dir} ${simd ? "simd" : "scalar"}`, hsv: await load({ simd }) });
}
const best = new Map();
const work = new Uint8Array(W * H * 4);
for (let r = 0; r < runs; ++r) {
  for (const kind of kinds) {
    for (const { name, hsv } of loaded) {
      work.set(images[kind]);
      const start = performance.now();
      hsv.adjust({ data: work, width: W, height: H }, settings);
      const key = `${name}\t${kind}`;
      best.set(key, Math.min(best.get(key) ?? Infinity, performance.now() - start));
    }
  }
}
console.log(`${W} x ${H} RGBA, best of ${runs}\npackage\timage\tns/px`);
for (const [key, ms] of best) console.log(`${key}\t${((ms * 1e6) / (W * H)).toFixed(2)}`);
