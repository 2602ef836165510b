// Plans over a video's frames, workers, and memory that stays bounded.
import test from "node:test";
import assert from "node:assert/strict";
import { golden, makeImage, view, bytesOf, firstDifference, loadPackage } from "./helpers.mjs";

const { load } = await loadPackage();

test("a plan over frames of changing size, layout and range equals one call per frame", async () => {
  const hsv = await load({ windowBytes: 8192 });
  for (const settings of [{ saturation: 25, value: -5 }, { normalize: true, value: 10 }, { hue: -200, saturation: 15 }]) {
    const plan = hsv.createPlan(settings, { bits: 16, maxval: 4095 });
    const frames = [
      { layout: "RGB", width: 120, height: 80, order: "host" },
      { layout: "RGB", width: 120, height: 80, order: "host" },
      { layout: "ABGR", width: 33, height: 190, order: "big" },
      { layout: "GRAYA", width: 64, height: 64, order: "host" },
    ];
    frames.forEach((f, i) => {
      const kind = { ...f, bits: 16, maxval: 4095 };
      const input = makeImage({ ...kind, seed: 40 + i });
      // Frames 0 and 1 are the same: the plan's tables are reused, not remade.
      const image = view(kind, i === 1 ? makeImage({ ...kind, seed: 40 }) : input);
      const range = plan.adjust(image);
      if (settings.normalize) assert.deepEqual(range, golden(kind, i === 1 ? makeImage({ ...kind, seed: 40 }) : input, { range: true }));
      const expected = golden(kind, i === 1 ? makeImage({ ...kind, seed: 40 }) : input, settings);
      assert.equal(firstDifference(bytesOf(image), expected), null, `frame ${i} ${JSON.stringify(settings)}`);
    });
    plan.free();
  }
});

test("an image larger than the window is adjusted in bands, memory not growing with it", async () => {
  const windowBytes = 64 << 10;
  const hsv = await load({ windowBytes });
  const kind = { layout: "RGBA", bits: 8, maxval: 0, order: "host", width: 257, height: 1000 };
  const input = makeImage({ ...kind, seed: 8 });
  const expected = golden(kind, input, { saturation: 30, normalize: true });
  const before = hsv.memoryBytes;
  const image = view(kind, input);
  hsv.adjust(image, { saturation: 30, normalize: true });
  assert.equal(firstDifference(bytesOf(image), expected), null);
  // 1 MB of pixels through a 64 KiB window: memory grows by the window at most.
  assert.ok(input.length > 10 * windowBytes);
  assert.ok(hsv.memoryBytes - before <= windowBytes + (64 << 10), `grew ${hsv.memoryBytes - before}`);
  // A row longer than the window takes one row's room, no more.
  const wide = { layout: "RGB", bits: 16, maxval: 0, order: "host", width: 20000, height: 3 };
  const wideInput = makeImage({ ...wide, seed: 9 });
  const wideImage = view(wide, wideInput);
  hsv.adjust(wideImage, { value: -30 });
  assert.equal(firstDifference(bytesOf(wideImage), golden(wide, wideInput, { value: -30 })), null);
});

test("10,000 calls, plans made and freed among them, leave memory as it was", async () => {
  const hsv = await load();
  const kinds = [
    { data: new Uint8ClampedArray(4 * 64 * 48), width: 64, height: 48 },
    { data: new Uint16Array(3 * 100 * 100), width: 100, height: 100, layout: "RGB" },
  ];
  const round = (i) => {
    const image = kinds[i % 2];
    if (i % 3 === 0) hsv.adjust(image, { saturation: i % 200 - 100, normalize: i % 5 === 0 });
    else {
      const plan = hsv.createPlan({ value: -(i % 50) }, { bits: image.data instanceof Uint16Array ? 16 : 8 });
      plan.adjust(image);
      plan.free();
    }
    if (i % 7 === 0) hsv.valueRange(image);
  };
  for (let i = 0; i < 100; ++i) round(i);
  const settled = hsv.memoryBytes;
  for (let i = 0; i < 10000; ++i) round(i);
  assert.equal(hsv.memoryBytes, settled);
});

test("freed blocks of wasm memory are joined and used again, whatever the order of freeing", async () => {
  const hsv = await load();
  const sizes = [[300, 200], [64, 64], [1000, 10], [17, 3], [512, 300], [5, 5]];
  for (const order of [[0, 1, 2, 3, 4, 5], [5, 3, 1, 0, 2, 4], [2, 4, 0, 5, 1, 3]]) {
    const images = sizes.map(([w, h]) => hsv.allocImage(w, h));
    images.forEach((image, i) => image.data.fill(i + 1));
    // Each block holds its own bytes: none overlaps another.
    images.forEach((image, i) => assert.ok(image.data.every((b) => b === i + 1), `block ${i}`));
    const grown = hsv.memoryBytes;
    const total = images.reduce((n, image) => n + image.byteLength, 0);
    for (const i of order) images[i].free();
    // One block as large as all of them fits where they were.
    const whole = hsv.allocImage(total / 4, 1);
    assert.equal(hsv.memoryBytes, grown, `order ${order}`);
    whole.free();
  }
});

test("an image in wasm memory is adjusted where it lies", async () => {
  const hsv = await load();
  const kind = { layout: "BGRA", bits: 8, maxval: 0, order: "host", width: 120, height: 90 };
  const input = makeImage({ ...kind, seed: 21 });
  const image = hsv.allocImage(120, 90, { layout: "BGRA" });
  image.data.set(input);
  hsv.adjust(image, { saturation: -40, value: 12 });
  assert.equal(firstDifference(new Uint8Array(image.data), golden(kind, input, { saturation: -40, value: 12 })), null);
  image.free();
  assert.throws(() => image.data, /freed/);
  assert.throws(() => hsv.allocImage(0, 5), RangeError);
  assert.throws(() => hsv.allocImage(5, 5, { layout: "XYZ" }), TypeError);
});

test("workers give the single call's bytes, by transfer and on a SharedArrayBuffer", async () => {
  const hsv = await load();
  const kind = { layout: "RGBA", bits: 8, maxval: 0, order: "host", width: 211, height: 157 };
  const input = makeImage({ ...kind, seed: 31 });
  for (const settings of [{ saturation: 60, value: -20 }, { normalize: true }, { hue: 75, value: -5 }]) {
    const expected = golden(kind, input, settings);
    const moved = view(kind, input);
    await hsv.adjustInWorkers(moved, settings, { workers: 3 });
    assert.equal(firstDifference(bytesOf(moved), expected), null, `transfer ${JSON.stringify(settings)}`);
    const shared = new Uint8Array(new SharedArrayBuffer(input.length));
    shared.set(input);
    await hsv.adjustInWorkers({ ...kind, data: shared, byteOrder: "host" }, settings, { workers: 2 });
    assert.equal(firstDifference(shared, expected), null, `shared ${JSON.stringify(settings)}`);
  }
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { normalize: [9, 3] }), RangeError);
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { hue: 2.5 }), TypeError);
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { hue: 2 ** 31 }), RangeError);
  await hsv.terminateWorkers();
});
