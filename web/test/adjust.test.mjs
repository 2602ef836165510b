// Every layout, depth, byte order and maxval, adjusted by both modules (SIMD128
// and scalar), byte for byte the native library's answer for the same samples.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { LAYOUTS, golden, makeImage, view, bytesOf, firstDifference, loadPackage, perPixel, program } from "./helpers.mjs";

const { load, simdSupported } = await loadPackage();
const modules = { simd: await load({ simd: true }), scalar: await load({ simd: false }) };

const KINDS = [
  { bits: 8, maxval: 0, order: "host" },
  { bits: 8, maxval: 100, order: "host" },
  { bits: 16, maxval: 0, order: "host" },
  { bits: 16, maxval: 4095, order: "big" },
  { bits: 16, maxval: 1000, order: "host" },
];
const SETTINGS = [
  { saturation: 20, value: -10 },
  { saturation: -100 },
  { saturation: 300, value: 50 },
  { value: -100 },
  { normalize: true, saturation: 10 },
  { normalize: [100, 800], value: 20 },
  { hue: 120, saturation: 20 },
  { hue: -7 },
  { hue: 360, value: 15 },
  { hue: 30, normalize: true },
];

test("the SIMD build is chosen where the engine runs SIMD128, and has its own path", async () => {
  assert.equal(simdSupported(), true);
  const chosen = await load();
  assert.equal(chosen.simd, true);
  assert.equal(chosen.paths[0], "wasm_simd");
  assert.deepEqual(modules.scalar.paths, ["portable"]);
  // The library is 2.1: hue is there in both builds.
  assert.match(chosen.version, /^2\.([1-9]|\d\d)/);
  assert.equal(modules.simd.hasHue && modules.scalar.hasHue, true);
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
  for (const settings of [{ saturation: 45, value: -20 }, { saturation: 45, value: -20, hue: -135 }]) {
    const expected = golden(kind, input, settings);
    for (const path of modules.simd.paths) {
      const image = view(kind, input);
      modules.simd.adjust(image, { ...settings, path });
      assert.equal(firstDifference(bytesOf(image), expected), null, `${path} ${JSON.stringify(settings)}`);
      const plan = modules.simd.createPlan({ ...settings, path });
      assert.equal(plan.path, path);
      const planned = view(kind, input);
      plan.adjust(planned);
      assert.equal(firstDifference(bytesOf(planned), expected), null, `plan ${path} ${JSON.stringify(settings)}`);
      plan.free();
    }
  }
});

// Whole turns, either way, the sectors' edges and the 32-bit ends: each the
// native library's bytes, and a whole turn the same as none.
test("hue rotations equal the native library, turns of 360 changing nothing", () => {
  const HUES = [1, 59, 60, 61, 179, 180, 300, 359, 360, 361, 1080, -1, -60, -180, -359, -360, -721,
    2 ** 31 - 1, -(2 ** 31)];
  for (const k of [{ layout: "RGBA", bits: 8, maxval: 0, order: "host" }, { layout: "BGR", bits: 16, maxval: 1023, order: "big" }]) {
    const kind = { ...k, width: 67, height: 23 };
    const input = makeImage({ ...kind, seed: 17 });
    const unturned = golden(kind, input, { saturation: 10 });
    for (const hue of HUES) {
      const expected = golden(kind, input, { saturation: 10, hue });
      if (hue % 360 === 0) assert.equal(firstDifference(expected, unturned), null, `native hue ${hue}`);
      else assert.notEqual(firstDifference(expected, unturned), null, `native hue ${hue} turns something`);
      for (const [name, hsv] of Object.entries(modules)) {
        const image = view(kind, input);
        hsv.adjust(image, { saturation: 10, hue });
        assert.equal(firstDifference(bytesOf(image), expected), null, `${name} ${k.layout} hue ${hue}`);
      }
    }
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

test("fine: true is the fine per-pixel function, gives every level back and ranges in millionths", () => {
  const kinds = [
    { layout: "RGB", bits: 16, maxval: 0, order: "host" },
    { layout: "BGRA", bits: 16, maxval: 1023, order: "big" },
    { layout: "GRAY", bits: 16, maxval: 4095, order: "host" },
    { layout: "RGBA", bits: 8, maxval: 0, order: "host" },
  ];
  const settings = [{}, { saturation: 20, value: -10 }, { hue: 100, saturation: -30 }, { normalize: true, value: 5 },
    { normalize: [123456, 876543], hue: -45 }];
  for (const [name, hsv] of Object.entries(modules)) {
    for (const k of kinds) {
      // Through the tables, and small enough for the per-pixel path.
      for (const [width, height] of [[120, 80], [9, 5]]) {
        const kind = { ...k, width, height }, input = makeImage({ ...kind, seed: width + k.bits });
        for (const s of settings) {
          const fine = { ...s, fine: true }, expected = perPixel(kind, input, fine);
          if (Object.keys(s).length === 0) assert.equal(firstDifference(expected.bytes, input), null, "the identity");
          const image = view(kind, input);
          assert.deepEqual(hsv.adjust(image, fine), expected.range);
          assert.equal(firstDifference(bytesOf(image), expected.bytes), null, `${name} ${JSON.stringify({ kind, fine })}`);
          const plan = hsv.createPlan(fine, { bits: k.bits, maxval: k.maxval });
          const planned = view(kind, input);
          assert.deepEqual(plan.adjust(planned), expected.range);
          plan.free();
          assert.equal(firstDifference(bytesOf(planned), expected.bytes), null, `${name} plan ${JSON.stringify({ kind, fine })}`);
        }
        assert.deepEqual(hsv.valueRange(view(kind, input), { fine: true }), perPixel(kind, input, { fine: true, normalize: true }).range);
      }
    }
    assert.throws(() => hsv.adjust(view({ ...kinds[0], width: 1, height: 1 }, new Uint8Array(6)), { fine: 1 }), /fine must be true or false, not 1/);
    assert.throws(() => hsv.createPlan({ fine: true, normalize: [0, 1000001] }), (e) => e instanceof RangeError && /range outside/.test(e.message));
  }
});
