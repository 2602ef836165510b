// Plans over a video's frames, workers, and memory that stays bounded.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { availableParallelism } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { golden, makeImage, view, bytesOf, firstDifference, loadPackage, packageDir } from "./helpers.mjs";

const { load, status } = await loadPackage();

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
    await hsv.adjustInWorkers({ data: shared, width: kind.width, height: kind.height }, settings, { workers: 2 });
    assert.equal(firstDifference(shared, expected), null, `shared ${JSON.stringify(settings)}`);
  }
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { normalize: [9, 3] }), RangeError);
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { hue: 2.5 }), TypeError);
  await assert.rejects(hsv.adjustInWorkers(view(kind, input), { hue: 2 ** 31 }), RangeError);
  await hsv.terminateWorkers();
});

test("a plan making new tables for an image in wasm memory adjusts it the first time", async () => {
  const hsv = await load();
  const kind = { layout: "RGB", bits: 16, maxval: 0, order: "host", width: 1000, height: 1000 };
  const input = makeImage({ ...kind, seed: 12 });
  const image = hsv.allocImage(kind.width, kind.height, { layout: "RGB", bits: 16 });
  bytesOf(image).set(input);
  const plan = hsv.createPlan({ normalize: true, saturation: 20 }, { bits: 16 });
  const before = hsv.memoryBytes;
  assert.deepEqual(plan.adjust(image), golden(kind, input, { range: true }));
  assert.ok(hsv.memoryBytes > before, "the image's range made tables that grew memory");
  assert.equal(firstDifference(bytesOf(image), golden(kind, input, { normalize: true, saturation: 20 })), null);
  plan.free();
  image.free();
});

test("memory past 2 GiB: blocks above it work, and a size that would wrap is out of memory", async () => {
  const hsv = await load();
  const low = hsv.allocImage(24000, 24000); // 2.3 GB, never touched
  const kind = { layout: "RGBA", bits: 8, maxval: 0, order: "host", width: 64, height: 48 };
  const input = makeImage({ ...kind, seed: 13 });
  const high = hsv.allocImage(kind.width, kind.height);
  assert.ok(high.data.byteOffset >= 2 ** 31, `at ${high.data.byteOffset}`);
  high.data.set(input);
  const plan = hsv.createPlan({ value: -20 }, { bits: 8 });
  plan.adjust(high);
  assert.equal(firstDifference(bytesOf(high), golden(kind, input, { value: -20 })), null);
  plan.free();
  for (const [w, h] of [[32768, 32768], [24000, 24000]]) {
    assert.throws(() => hsv.allocImage(w, h), (e) => e instanceof RangeError && e.status === status.ENOMEM &&
      /out of memory/.test(e.message), `${w} x ${h}`);
  }
  high.free();
  low.free();
});

test("images in wasm memory left unfreed are freed when collected", { skip: !global.gc && "needs --expose-gc" }, async () => {
  const hsv = await load();
  const collect = async () => {
    global.gc();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  for (let i = 0; i < 100; ++i) {
    hsv.allocImage(1024, 1024).data[0] = i; // 4 MiB each, dropped
    if (i % 10 === 9) await collect();
  }
  await collect();
  // 400 MiB were allocated; a few of them at most are alive at a time.
  assert.ok(hsv.memoryBytes < 100 << 20, `memory ${hsv.memoryBytes}`);
});

const worked = (promise) => assert.doesNotReject(promise);
const workerKind = { layout: "RGBA", bits: 8, maxval: 0, order: "host", width: 300, height: 200 };

test("workers that end, or are ended, reject their jobs and are replaced", { timeout: 60000 }, async () => {
  const hsv = await load();
  const input = makeImage({ ...workerKind, seed: 50 });
  const expected = golden(workerKind, input, { saturation: 30 });
  const ended = (e) => e instanceof Error && e.status === status.EWORKER;
  // Terminated before the jobs go out, and while they are in flight.
  await assert.rejects(Promise.all([hsv.adjustInWorkers(view(workerKind, input), { saturation: 30 }, { workers: 2 }), hsv.terminateWorkers()]), ended);
  await hsv.startWorkers({ workers: 2 });
  const big = { ...workerKind, width: 3000, height: 1000 };
  const flight = hsv.adjustInWorkers(view(big, makeImage({ ...big, seed: 51 })), { saturation: 30 }, { workers: 2 });
  while (!hsv._pool.workers.some((w) => w.pending.size > 0)) await new Promise((resolve) => setImmediate(resolve));
  await Promise.all([assert.rejects(flight, ended), hsv.terminateWorkers()]);
  // One dies on its own (here: ended under the pool): the next call starts another.
  await hsv.startWorkers({ workers: 2 });
  await hsv._pool.workers[0].handle.terminate();
  for (const shared of [false, true]) {
    const image = view(workerKind, input);
    if (shared) image.data = new Uint8Array(new SharedArrayBuffer(input.length));
    if (shared) image.data.set(input);
    await worked(hsv.adjustInWorkers(image, { saturation: 30 }, { workers: 2 }));
    assert.equal(firstDifference(bytesOf(image), expected), null);
  }
  await hsv.terminateWorkers();
});

test("a refused sample in workers names the image's row, and no later row is written", { timeout: 60000 }, async () => {
  const hsv = await load();
  const kind = { layout: "RGB", bits: 8, maxval: 200, order: "host", width: 30, height: 100 };
  const input = makeImage({ ...kind, seed: 52 });
  input[(70 * 30 + 4) * 3 + 2] = 250;
  const [, row, column, channel, sample] = golden(kind, input, { value: 10 }).refused;
  assert.equal(row, 70);
  const rowBytes = 30 * 3;
  for (const shared of [false, true]) {
    const image = view(kind, input);
    if (shared) image.data = new Uint8Array(new SharedArrayBuffer(input.length));
    if (shared) image.data.set(input);
    await assert.rejects(hsv.adjustInWorkers(image, { value: 10 }, { workers: 5 }), (e) => e instanceof RangeError &&
      e.status === status.ESAMPLE && e.row === 70 && e.message.includes(`row ${row}, column ${column}, sample ${channel} of the pixel: ${sample} > maxval 200`));
    assert.equal(firstDifference(bytesOf(image).subarray(70 * rowBytes), input.subarray(70 * rowBytes)), null, `shared ${shared}`);
  }
  await hsv.terminateWorkers();
});

test("the workers option is a whole number from 1; by default one a processor", { timeout: 60000 }, async () => {
  const hsv = await load();
  const image = () => view(workerKind, makeImage({ ...workerKind, seed: 53 }));
  for (const [workers, Kind, message] of [[NaN, TypeError, /workers must be an integer, not NaN/],
    [Infinity, TypeError, /not Infinity/], [0, RangeError, /workers 0 is outside 1 to 64/], [-3, RangeError, /outside/],
    [65, RangeError, /outside/], ["2", TypeError, /not the string "2"/], [2n, TypeError, /not the bigint 2n/]]) {
    await assert.rejects(hsv.adjustInWorkers(image(), {}, { workers }), (e) => e instanceof Kind && e.status === status.ESETTING &&
      message.test(e.message), String(workers));
  }
  await assert.rejects(hsv.adjustInWorkers(image(), {}, { worker: 2 }), (e) => e instanceof TypeError && /unknown worker option worker/.test(e.message));
  // The default follows the processors this process may run on.
  if (existsSync("/usr/bin/taskset")) {
    const script = `const { load } = await import(${JSON.stringify(pathToFileURL(path.join(packageDir, "src", "node.js")).href)});
      const hsv = await load(); await hsv.startWorkers(); console.log(hsv._pool.workers.length); await hsv.terminateWorkers();`;
    for (const cpus of availableParallelism() > 1 ? ["0", "0,1"] : ["0"]) {
      const done = spawnSync("/usr/bin/taskset", ["-c", cpus, process.execPath, "--input-type=module", "-e", script], { encoding: "utf8" });
      assert.equal(done.status, 0, done.stderr);
      assert.equal(Number(done.stdout.trim()), cpus.split(",").length, `on cpus ${cpus}`);
    }
  }
});
