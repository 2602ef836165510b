// Bad arguments throw TypeError or RangeError with the library's message, and
// touch nothing; nothing is clamped or copied silently.
import test from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { golden, makeImage, loadPackage, packageDir } from "./helpers.mjs";

const { load, status } = await loadPackage();
const hsv = await load();
const rgba = () => ({ data: new Uint8ClampedArray(4 * 6).fill(200), width: 3, height: 2 });

test("bad images and settings are refused before a pixel changes", () => {
  const cases = [
    [() => ({ image: { data: [1, 2, 3], width: 1, height: 1, layout: "RGB" } }), TypeError, /Uint8Array/],
    [() => ({ image: { ...rgba(), layout: "RGBX" } }), TypeError, /unknown layout RGBX/],
    [() => ({ image: { ...rgba(), width: 0 } }), RangeError, /width or height outside 1 to 16777216/],
    [() => ({ image: { ...rgba(), width: 2 ** 24 + 1, height: 1 } }), RangeError, /width or height/],
    [() => ({ image: { ...rgba(), width: 4 } }), RangeError, /holds 24 bytes; a 4 x 2 RGBA image of 8 bits needs 32/],
    [() => ({ image: { ...rgba(), width: 1.5 } }), TypeError, /integers/],
    [() => ({ image: { ...rgba(), bits: 12 } }), TypeError, /unknown layout, bits or byte order/],
    [() => ({ image: { ...rgba(), maxval: 256 } }), RangeError, /maxval outside/],
    [() => ({ image: { ...rgba(), stride: 11 } }), RangeError, /stride shorter than a row/],
    [() => ({ image: { data: new Uint16Array(3), width: 1, height: 1, layout: "RGB", bits: 8 } }), TypeError, /16-bit/],
    [() => ({ image: { data: new Uint8Array(6), width: 1, height: 1, layout: "RGB", bits: 16, byteOrder: "little" } }), TypeError, /byteOrder/],
    [() => ({ settings: { saturation: 1.5 } }), TypeError, /saturation must be an integer/],
    [() => ({ settings: { value: 2 ** 31 } }), RangeError, /outside the 32-bit range/],
    [() => ({ settings: { saturaton: 20 } }), TypeError, /unknown setting saturaton/],
    [() => ({ settings: { normalize: [200, 100] } }), RangeError, /range outside 0 <= min <= max <= 1000/],
    [() => ({ settings: { normalize: [-1, 100] } }), RangeError, /range outside/],
    [() => ({ settings: { normalize: [0, 1001] } }), RangeError, /range outside/],
    [() => ({ settings: { normalize: "yes" } }), TypeError, /normalize must be/],
    [() => ({ settings: { path: "avx2" } }), RangeError, /a vector path this processor cannot run/],
    [() => ({ settings: { path: "nonsense" } }), RangeError, /no vector path/],
    [() => ({ settings: { hue: 1.5 } }), TypeError, /hue must be an integer/],
    [() => ({ settings: { hue: true } }), TypeError, /hue must be an integer/],
    [() => ({ settings: { saturation: false } }), TypeError, /saturation must be an integer/],
    [() => ({ settings: { hue: "30" } }), TypeError, /hue must be an integer/],
    [() => ({ settings: { hue: NaN } }), TypeError, /hue must be an integer/],
    [() => ({ settings: { hue: 2 ** 31 } }), RangeError, /hue 2147483648 is outside the 32-bit range/],
    [() => ({ settings: { hue: -(2 ** 31) - 1 } }), RangeError, /outside the 32-bit range/],
    [() => ({ settings: { saturation: "30" } }), TypeError, /saturation must be an integer, not the string "30"/],
    [() => ({ settings: { saturation: 30n } }), TypeError, /saturation must be an integer, not the bigint 30n/],
    [() => ({ settings: { value: null } }), TypeError, /value must be an integer, not null/],
    [() => ({ image: { ...rgba(), format: "BGR" } }), TypeError, /unknown image field format/],
    [() => ({ image: { ...rgba(), depth: 16 } }), TypeError, /unknown image field depth/],
    [() => ({ image: { ...rgba(), layout: 3 } }), TypeError, /unknown layout 3 /],
    [() => ({ image: { ...rgba(), maxval: "255" } }), TypeError, /maxval must be an integer, not the string "255"/],
    [() => {
      const image = rgba();
      structuredClone(image.data.buffer, { transfer: [image.data.buffer] });
      return { image };
    }, TypeError, /its buffer was transferred/],
  ];
  for (const [make, kind, message] of cases) {
    const { image = rgba(), settings = { saturation: 50 } } = make();
    const before = image.data && image.data.slice && image.data.byteLength ? image.data.slice() : null;
    assert.throws(() => hsv.adjust(image, settings), (e) => e instanceof kind && message.test(e.message) &&
      Number.isInteger(e.status) && e.status > 0, `${String(settings.saturation)} ${message}`);
    if (before) assert.deepEqual(image.data, before, `${message}: untouched`);
    // A plan takes the same settings and refuses them the same way.
    if (make().settings && !/vector path/.test(message.source)) {
      assert.throws(() => hsv.createPlan(settings), (e) => e instanceof kind && message.test(e.message), `plan ${message}`);
    }
  }
});

test("a sample above maxval is reported where the native library finds it, across bands", async () => {
  const kind = { layout: "RGB", bits: 8, maxval: 200, order: "host", width: 40, height: 30 };
  const bytes = makeImage({ ...kind, seed: 4 });
  bytes[(25 * 40 + 17) * 3 + 1] = 201;
  const expected = golden(kind, bytes, { saturation: 10 });
  assert.equal(expected.refused[0], 10);
  const [, row, column, channel, sample] = expected.refused;
  // A window of a few rows: the row reported is the image's, not the band's.
  const small = await load({ windowBytes: 40 * 3 * 4 });
  for (const h of [hsv, small]) {
    const image = { data: bytes.slice(), width: 40, height: 30, layout: "RGB", maxval: 200 };
    assert.throws(() => h.adjust(image, { saturation: 10 }),
      (e) => e instanceof RangeError && e.status === 10 &&
        e.message.includes(`row ${row}, column ${column}, sample ${channel} of the pixel: ${sample} > maxval 200`));
    assert.throws(() => h.valueRange(image), /above maxval \(row 25, column 17/);
  }
});

test("alpha above maxval is copied, not refused", () => {
  const image = { data: new Uint8Array([10, 20, 30, 250]), width: 1, height: 1, layout: "RGBA", maxval: 100 };
  hsv.adjust(image, { value: 10 });
  assert.equal(image.data[3], 250);
});

test("a freed plan refuses, and freeing twice is harmless", () => {
  const plan = hsv.createPlan({ saturation: 10 });
  plan.free();
  plan.free();
  assert.throws(() => plan.adjust(rgba()), /freed/);
  assert.throws(() => hsv.createPlan({}, { bits: 9 }), TypeError);
  assert.throws(() => hsv.createPlan({}, { bits: 8, maxval: 300 }), RangeError);
  const p16 = hsv.createPlan({}, { bits: 16 });
  assert.throws(() => p16.adjust(rgba()), (e) => e instanceof RangeError && /differ/.test(e.message));
  p16.free();
});

test("every error has its status, whichever call and options object it comes from", async () => {
  const bad = [
    [() => hsv.allocImage(4, 4, { bitz: 16 }), TypeError, status.ESTRUCT, /unknown allocImage option bitz/],
    [() => hsv.createPlan({}, { layout: "GRAY" }), TypeError, status.ESTRUCT, /unknown plan field layout/],
    [() => hsv.createPlan({}, null), TypeError, status.ESTRUCT, /plan fields must be an object, not null/],
    [() => hsv.adjust({ data: new Uint8Array(3), width: 2, height: 1, layout: "RGB" }), RangeError, status.ESIZE, /holds 3 bytes/],
    [() => hsv.adjust({ ...rgba(), layout: "CMYK" }), TypeError, status.ELAYOUT, /unknown layout CMYK/],
    [() => hsv.adjust(rgba(), { path: 5 }), TypeError, status.ENOPATH, /path must be a string, not 5/],
    [() => hsv.adjust(rgba(), { normalize: [200, 100] }), RangeError, status.ESETTING, /range outside/],
  ];
  for (const [call, Kind, code, message] of bad) {
    assert.throws(call, (e) => e instanceof Kind && e.status === code && message.test(e.message), String(message));
  }
  const refused = [
    [{ wasmm: 1 }, TypeError, status.ESTRUCT, /unknown load option wasmm/],
    [{ simd: "false" }, TypeError, status.ESTRUCT, /simd must be true or false, not the string "false"/],
    [{ windowBytes: 0 }, RangeError, status.ESTRUCT, /windowBytes/],
    [{ wasm: new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]) }, TypeError, status.ELOAD, /not hsvscale's: it lacks memory, web_alloc, web_free/],
    [{ wasm: new TextEncoder().encode("<!doctype html><p>not found") }, TypeError, status.ELOAD, /not a WebAssembly module \(it begins "<!doctype/],
    [{ wasm: new URL("nothing-here.wasm", `file://${packageDir}/`) }, Error, status.ELOAD, /cannot read/],
    [{ wasm: 42 }, TypeError, status.ELOAD, /options.wasm must be .*, not 42/],
  ];
  for (const [options, Kind, code, message] of refused) {
    await assert.rejects(load(options), (e) => e instanceof Kind && e.status === code && message.test(e.message), String(message));
  }
});

test("a module named by a relative path is found from the working directory, as Node's own calls find files", async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "hsvscale-wasm-"));
  copyFileSync(path.join(packageDir, "dist", "hsvscale-scalar.wasm"), path.join(dir, "my.wasm"));
  const was = process.cwd();
  process.chdir(dir);
  try {
    for (const wasm of ["my.wasm", "./my.wasm", path.join(dir, "my.wasm")]) {
      const scalar = await load({ wasm });
      assert.equal(scalar.simd, false, wasm);
      const [image, expected] = [rgba(), rgba()];
      scalar.adjust(image, { value: -50 });
      hsv.adjust(expected, { value: -50 });
      assert.deepEqual(image.data, expected.data);
    }
  } finally {
    process.chdir(was);
    rmSync(dir, { recursive: true, force: true });
  }
});
