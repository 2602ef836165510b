// What each bundled page (and the Node bundle) runs: one adjustment on the
// main thread and one in two workers, of the same pixels, for the test to
// compare with the package's answer in Node.
export const SETTINGS = { saturation: 40, value: -10, hue: 30 };
export const WIDTH = 61;
export const HEIGHT = 37;

export function pixels() {
  const data = new Uint8ClampedArray(WIDTH * HEIGHT * 4);
  let s = 12345;
  for (let i = 0; i < data.length; ++i) {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    data[i] = s >>> 24;
  }
  return data;
}

export async function run(hsv, shared = false) {
  const one = { data: pixels(), width: WIDTH, height: HEIGHT };
  hsv.adjust(one, SETTINGS);
  const data = shared ? new Uint8ClampedArray(new SharedArrayBuffer(WIDTH * HEIGHT * 4)) : pixels();
  if (shared) data.set(pixels());
  const two = { data, width: WIDTH, height: HEIGHT };
  await hsv.adjustInWorkers(two, SETTINGS, { workers: 2 });
  await hsv.terminateWorkers();
  return { simd: hsv.simd, single: Array.from(one.data), workers: Array.from(two.data) };
}

export function report(promise) {
  promise.then((result) => { globalThis.result = result; },
    (error) => { globalThis.result = { error: `${error.name}: ${error.message}`, status: error.status }; });
}
