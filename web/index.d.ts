// Types of the hsvscale package (src/index.js and src/node.js), written by
// hand. They hold in a page (lib "DOM") and in Node without it: each
// platform type comes from the global where there is one, and a structural
// stand-in where not.

/** The type of the global constructor named K, or Fallback where the program's libraries have none. */
type GlobalInstance<K extends string, Fallback> =
  typeof globalThis extends { [P in K]: abstract new (...args: any) => infer T } ? T : Fallback;
type WasmModule = typeof globalThis extends { WebAssembly: { Module: abstract new (...args: any) => infer T } } ? T : object;
type ImageDataType = GlobalInstance<"ImageData", { readonly data: Uint8ClampedArray; readonly width: number; readonly height: number }>;
type ResponseType = GlobalInstance<"Response", { readonly ok: boolean; arrayBuffer(): Promise<ArrayBuffer> }>;
type UrlType = GlobalInstance<"URL", { readonly href: string }>;
type WorkerType = GlobalInstance<"Worker", { postMessage(message: unknown, transfer: unknown[]): void; terminate(): void }>;

/** The library's statuses (hsvscale.h), and the package's own below zero. */
export declare const status: {
  readonly OK: 0; readonly ENULL: 1; readonly ESTRUCT: 2; readonly ESIZE: 3; readonly ESTRIDE: 4; readonly EMAXVAL: 5;
  readonly ELAYOUT: 6; readonly EMISMATCH: 7; readonly EOVERLAP: 8; readonly ESETTING: 9; readonly ESAMPLE: 10;
  readonly ENOMEM: 11; readonly ENOPATH: 12; readonly EUNAVAILABLE: 13;
  /** The module could not be fetched or compiled, or is not this package's. */
  readonly ELOAD: -1;
  /** A worker ended (terminated or failed) before its band was done. */
  readonly EWORKER: -2;
};
export type Status = (typeof status)[keyof typeof status];

/** What every error of the package is: a TypeError, RangeError or Error with its status. */
export interface HsvscaleError extends Error {
  status: Status;
  /** Of a sample above maxval (status.ESAMPLE): where it is in the image, from 0. */
  row?: number;
  column?: number;
  /** Its place in the pixel. */
  channel?: number;
  sample?: number;
}

/** The layouts of a pixel's samples, in memory order. */
export type Layout = "GRAY" | "GRAYA" | "RGB" | "BGR" | "RGBA" | "BGRA" | "ARGB" | "ABGR";

/** An image in JavaScript memory (an ImageData is one: 8-bit RGBA). */
export interface Image {
  data: Uint8Array | Uint8ClampedArray | Uint16Array;
  width: number;
  height: number;
  /** Default "RGBA". */
  layout?: Layout;
  /** 8 or 16; default 16 for a Uint16Array, else 8. */
  bits?: 8 | 16;
  /** 1 .. 2^bits - 1; 0 or absent: 2^bits - 1. */
  maxval?: number;
  /** Of 16-bit samples: default "host" for a Uint16Array, "big" (as files hold them) for bytes. */
  byteOrder?: "host" | "big";
  /** Bytes from one row to the next, at least a row's; default packed. */
  stride?: number;
}

export interface Settings {
  /** Percent change, as the program's -saturation: 30 is 130 %; -100 or less is grey. */
  saturation?: number;
  /** Percent change of value (brightness): -100 or less is black. */
  value?: number;
  /** Stretch value first: over the image's own range (true) or over [min, max] in thousandths (millionths with fine). */
  normalize?: boolean | [number, number];
  /**
   * Whole degrees to turn every colour's hue by, any 32-bit integer: taken modulo 360, negative the
   * other way; greys keep theirs. Needs the library's 2.1 (see hasHue).
   */
  hue?: number;
  /** A vector path by name (Hsvscale.paths); default the best. */
  path?: string;
  /**
   * The fine arithmetic: millionths of full scale in place of thousandths, so that 16-bit and 10-bit
   * images keep every level (the defaults give every sample back). Ranges are then in millionths.
   */
  fine?: boolean;
  /**
   * Threads the library may use, 0 to 256 (0 and 1: the caller's alone). The WebAssembly module has no
   * threads of its own, so every count runs on the calling thread: use adjustInWorkers to share work out.
   */
  threads?: number;
}

/** Value in thousandths (0 .. 1000), or in millionths (0 .. 1000000) with fine. */
export interface ValueRange {
  min: number;
  max: number;
}

export interface LoadOptions {
  /** Force the SIMD128 build (true) or the scalar one (false); default: SIMD where the engine validates it. */
  simd?: boolean;
  /** The module, its bytes, a Response or a URL, where a bundler or worker places it. */
  wasm?: WasmModule | ArrayBuffer | ArrayBufferView | ResponseType | UrlType | string;
  /** Wasm memory one call copies pixels through (default 4 MiB). */
  windowBytes?: number;
  /** The worker script of adjustInWorkers (the package's worker.js by default), or in a page a function making it. */
  worker?: UrlType | string | (() => WorkerType);
}

export interface PlanKind {
  /** Default 8. */
  bits?: 8 | 16;
  /** Default 0: 2^bits - 1. */
  maxval?: number;
}

export interface Plan {
  /** Adjusts one frame in place; with normalize true gives its range. */
  adjust(image: Image): ValueRange | undefined;
  /** The vector path the plan adjusts with. */
  readonly path: string;
  readonly bits: number;
  readonly maxval: number;
  /** Frees the plan's tables now (also done when it is collected). */
  free(): void;
}

/** An image whose samples lie in wasm memory, adjusted with no copy. */
export interface WasmImage {
  /** A view made afresh on each read: a later allocation may grow memory and detach older views. */
  readonly data: Uint8Array | Uint8ClampedArray | Uint16Array;
  readonly width: number;
  readonly height: number;
  readonly layout: Layout;
  readonly bits: 8 | 16;
  readonly maxval: number;
  readonly byteOrder: "host" | "big";
  readonly byteLength: number;
  /** An ImageData over the samples (8-bit RGBA), valid until memory next grows. */
  imageData(): ImageDataType;
  free(): void;
}

export interface WorkerOptions {
  /** 1 to 64; default one a processor, at most 8. */
  workers?: number;
}

export interface Hsvscale {
  /** The C library's version, such as "2.1.0". */
  readonly version: string;
  /** True when the SIMD128 build is loaded. */
  readonly simd: boolean;
  /** The vector paths this module runs, best first. */
  readonly paths: string[];
  readonly layouts: Layout[];
  /** True where the library rotates hue (2.1 and later). */
  readonly hasHue: boolean;
  readonly windowBytes: number;
  /** Bytes of wasm memory now. */
  readonly memoryBytes: number;
  /** The compiled module, to hand to workers. */
  readonly module: WasmModule;

  /** Adjusts the image in place; with normalize true gives the range it stretched over. */
  adjust(image: Image | WasmImage | ImageDataType, settings?: Settings): ValueRange | undefined;
  /** The lowest and highest value over the image's pixels, in the unit of the settings (fine: millionths). */
  valueRange(image: Image | WasmImage | ImageDataType, settings?: Settings): ValueRange;
  /** A plan for many images of one bits and maxval. */
  createPlan(settings?: Settings, kind?: PlanKind): Plan;
  allocImage(width: number, height: number, options?: { layout?: Layout; bits?: 8 | 16; maxval?: number; byteOrder?: "host" | "big" }): WasmImage;
  /** Bands over worker threads: transferred buffers, or the image's own SharedArrayBuffer. */
  adjustInWorkers(image: Image | ImageDataType, settings?: Settings, options?: WorkerOptions): Promise<ValueRange | undefined>;
  /** Starts the workers now, so that the first adjustInWorkers does not wait for them. */
  startWorkers(options?: WorkerOptions): Promise<void>;
  /** Ends the workers; jobs in flight reject (status.EWORKER). */
  terminateWorkers(): Promise<void>;
}

export function load(options?: LoadOptions): Promise<Hsvscale>;
export function simdSupported(): boolean;

declare const hsvscale: { load: typeof load; simdSupported: typeof simdSupported; status: typeof status };
export default hsvscale;
