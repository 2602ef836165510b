// A typed consumer of the package: compiled with tsc --noEmit by the tests,
// in a page's libraries and in a Node project's (ES2022 alone), so that the
// declarations cover what the README shows and refuse misuse.
import { load, status, type Hsvscale, type HsvscaleError, type Image, type Settings, type ValueRange } from "hsvscale";

export async function main(): Promise<string> {
  const hsv: Hsvscale = await load({ simd: true, windowBytes: 1 << 20, wasm: new Uint8Array(8) });
  const image: Image = { data: new Uint16Array(3 * 4), width: 2, height: 2, layout: "RGB", maxval: 4095 };
  const settings: Settings = { saturation: 20, value: -10, normalize: [0, 900], hue: -30 };
  hsv.adjust(image, settings);
  const range: ValueRange = hsv.valueRange(image);
  const stretched: ValueRange | undefined = hsv.adjust(image, { normalize: true });
  const plan = hsv.createPlan({ saturation: 30 }, { bits: 16, maxval: 4095 });
  plan.adjust(image);
  const path: string = plan.path;
  plan.free();
  const inWasm = hsv.allocImage(640, 480);
  hsv.adjust(inWasm, settings);
  const view = inWasm.imageData();
  hsv.adjust(view);
  inWasm.free();
  await hsv.startWorkers({ workers: 2 });
  await hsv.adjustInWorkers(image, settings, { workers: 2 });
  let code: number = status.OK;
  try {
    hsv.adjust(image, { saturation: 1.5 });
  } catch (e) {
    const error = e as HsvscaleError;
    if (error.status === status.ESAMPLE) code = error.row ?? -1;
    else code = error.status;
  }
  // @ts-expect-error: layouts are names the library knows
  hsv.adjust({ ...image, layout: "RGBX" });
  // @ts-expect-error: normalize takes a pair, not a number
  hsv.adjust(image, { normalize: 5 });
  // @ts-expect-error: hue is a number of degrees
  hsv.adjust(image, { hue: true });
  // @ts-expect-error: bits are 8 or 16
  hsv.createPlan({}, { bits: 12 });
  // @ts-expect-error: a number is no image
  hsv.adjust(42);
  // @ts-expect-error: images have no such field
  hsv.adjust({ ...image, depth: 16 });
  // @ts-expect-error: simd is true or false
  await load({ simd: "false" });
  // @ts-expect-error: no such option
  await load({ wasmm: 1 });
  // @ts-expect-error: a status is one of the library's
  const wrong: HsvscaleError["status"] = 99;
  return [range.min, stretched?.max, path, hsv.version, hsv.simd, hsv.paths.join(","), code, wrong].join(" ");
}
