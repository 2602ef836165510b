// A typed consumer of the package: compiled with tsc --noEmit by the tests,
// so that the declarations cover what the README shows and refuse misuse.
import { load, type Hsvscale, type Image, type Settings, type ValueRange } from "hsvscale";

async function main(): Promise<void> {
  const hsv: Hsvscale = await load({ simd: true, windowBytes: 1 << 20 });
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
  inWasm.free();
  await hsv.adjustInWorkers(image, settings, { workers: 2 });
  // @ts-expect-error: layouts are names the library knows
  hsv.adjust({ ...image, layout: "RGBX" });
  // @ts-expect-error: normalize takes a pair, not a number
  hsv.adjust(image, { normalize: 5 });
  // @ts-expect-error: hue is a number of degrees
  hsv.adjust(image, { hue: true });
  // @ts-expect-error: bits are 8 or 16
  hsv.createPlan({}, { bits: 12 });
  console.log(range.min, stretched?.max, path, hsv.version, hsv.simd, hsv.paths.join(","));
}

void main();
