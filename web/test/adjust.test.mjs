// Every layout, depth, byte order and maxval, adjusted by both modules (SIMD128
// and scalar), byte for byte the native library's answer for the same samples.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { LAYOUTS, golden, makeImage, view, bytesOf, firstDifference, loadPackage, program } from "./helpers.mjs";

const { load, simdSupported } = await loadPackage();
const modules = { simd: await load({ simd: true }), scalar: await load({ simd: false }) };

const KINDS = [
  { bits: 8, maxval: 0, order: "host" },
  { bits: 8, maxval: 100, order: "host" },
  { bits: 16, maxval: 0, order: "host" },
  { bits: 16, maxval: 4095, order: "big" },
  { bits: 16, maxval: 1000, order: "host" },
];
const hue = modules.simd.hasHue;
const SETTINGS = [
  { saturation: 20, value: -10 },
  { saturation: -100 },
  { saturation: 300, value: 50 },
  { value: -100 },
  { normalize: true, saturation: 10 },
  { normalize: [100, 800], value: 20 },
  ...(hue ? [{ hue: 120, saturation: 20 }, { hue: -7 }] : []),
];

test("the SIMD build is chosen where the engine runs SIMD128, and has its own path", async () => {
  assert.equal(simdSupported(), true);
  const chosen = await load();
  assert.equal(chosen.simd, true);
  assert.equal(chosen.paths[0], "wasm_simd");
  assert.deepEqual(modules.scalar.paths, ["portable"]);
  for (const hsv of Object.values(modules)) {
    const imports = WebAssembly.Module.imports(hsv.module);
    assert.deepEqual(imports, [], "the module needs nothing from its host");
  }
});

for (const [size, width, height] of [["tables", 97, 91], ["per pixel", 5, 3]]) {
  test(`every layout and depth equals the native library (${size}, ${width} x ${height})`, () => {
    let cases = 0;
    for (const layout of LAYOUTS) {
      for (const k of KINDS) {
        const kind = { ...k, layout, width, height };
        const input = makeImage({ ...kind, seed: cases + 7 });
        for (const settings of size === "tables" ? SETTINGS : SETTINGS.slice(0, 2).concat(SETTINGS.slice(4, 5))) {
          const expected = golden(kind, input, settings);
          for (const [name, hsv] of Object.entries(modules)) {
            const image = view(kind, input);
            hsv.adjust(image, settings);
            const diff = firstDifference(bytesOf(image), expected);
            assert.equal(diff, null, `${name} ${layout} ${JSON.stringify(k)} ${JSON.stringify(settings)}: ${diff}`);
          }
          ++cases;
        }
      }
    }
    assert.ok(cases >= LAYOUTS.length * KINDS.length);
  });
}

test("every vector path gives the same bytes, and a plan names its path", () => {
  const kind = { layout: "RGBA", bits: 8, maxval: 0, order: "host", width: 301, height: 67 };
  const input = makeImage({ ...kind, seed: 99 });
  const expected = golden(kind, input, { saturation: 45, value: -20 });
  for (const path of modules.simd.paths) {
    const image = view(kind, input);
    modules.simd.adjust(image, { saturation: 45, value: -20, path });
    assert.equal(firstDifference(bytesOf(image), expected), null, path);
    const plan = modules.simd.createPlan({ path });
    assert.equal(plan.path, path);
    plan.free();
  }
});

test("normalize true stretches over the image's range and gives it; valueRange agrees", () => {
  const kind = { layout: "RGB", bits: 16, maxval: 0, order: "host", width: 64, height: 40 };
  const input = makeImage({ ...kind, seed: 5 });
  const hsv = modules.simd;
  const range = hsv.valueRange(view(kind, input));
  assert.deepEqual(range, golden(kind, input, { range: true }));
  const image = view(kind, input);
  assert.deepEqual(hsv.adjust(image, { normalize: true }), range);
  assert.equal(hsv.adjust(view(kind, input), {}), undefined);
});

test("an ImageData-like RGBA image equals the program's own output for its colours", { skip: !program && "no program" }, () => {
  const width = 50, height = 30;
  const rgba = makeImage({ layout: "RGBA", bits: 8, maxval: 0, width, height, seed: 3 });
  const rgb = new Uint8Array(width * height * 3);
  for (let p = 0; p < width * height; ++p) rgb.set(rgba.subarray(4 * p, 4 * p + 3), 3 * p);
  const ppm = Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]);
  const done = spawnSync(program, ["-saturation", "35", "-value", "-15"], { input: ppm });
  assert.equal(done.status, 0, done.stderr.toString());
  const out = done.stdout.subarray(done.stdout.length - rgb.length);
  const image = { data: new Uint8ClampedArray(rgba), width, height };
  modules.simd.adjust(image, { saturation: 35, value: -15 });
  for (let p = 0; p < width * height; ++p) {
    assert.deepEqual([...image.data.subarray(4 * p, 4 * p + 3)], [...out.subarray(3 * p, 3 * p + 3)], `pixel ${p}`);
    assert.equal(image.data[4 * p + 3], rgba[4 * p + 3], "alpha untouched");
  }
});

test("a stride wider than the row leaves the bytes between rows alone", () => {
  const kind = { layout: "BGR", bits: 8, maxval: 0, order: "host", width: 20, height: 9 };
  const input = makeImage({ ...kind, seed: 11 });
  const expected = golden(kind, input, { saturation: 50 });
  const stride = 20 * 3 + 5;
  const data = new Uint8Array(stride * 9).fill(0xee);
  for (let y = 0; y < 9; ++y) data.set(input.subarray(60 * y, 60 * y + 60), y * stride);
  modules.simd.adjust({ data, width: 20, height: 9, layout: "BGR", stride }, { saturation: 50 });
  for (let y = 0; y < 9; ++y) {
    assert.deepEqual([...data.subarray(y * stride, y * stride + 60)], [...expected.subarray(60 * y, 60 * y + 60)]);
    assert.deepEqual([...data.subarray(y * stride + 60, (y + 1) * stride)].filter((b) => b !== 0xee), [], "gap untouched");
  }
});
