// Bad arguments throw TypeError or RangeError with the library's message, and
// touch nothing; nothing is clamped or copied silently.
import test from "node:test";
import assert from "node:assert/strict";
import { golden, makeImage, loadPackage } from "./helpers.mjs";

const { load } = await loadPackage();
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
  ];
  for (const [make, kind, message] of cases) {
    const { image = rgba(), settings = { saturation: 50 } } = make();
    const before = image.data && image.data.slice ? image.data.slice() : null;
    assert.throws(() => hsv.adjust(image, settings), (e) => e instanceof kind && message.test(e.message),
      `${JSON.stringify(settings)} ${message}`);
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
