// hsvscale for the web: the C library's exact integer HSV adjustment, built
// for WebAssembly, over images in JavaScript memory. The same module runs in
// Node, browsers and bundlers: the .wasm is found beside this file (or given),
// and needs no imports.

const nodeVersion = typeof process !== "undefined" && process.versions && process.versions.node;

// The library's statuses (hsvscale.h), and which error each is for a caller.
const status = {
  OK: 0, ENULL: 1, ESTRUCT: 2, ESIZE: 3, ESTRIDE: 4, EMAXVAL: 5, ELAYOUT: 6, EMISMATCH: 7, EOVERLAP: 8,
  ESETTING: 9, ESAMPLE: 10, ENOMEM: 11, ENOPATH: 12, EUNAVAILABLE: 13,
};
const typeStatuses = new Set([status.ENULL, status.ESTRUCT, status.ELAYOUT]);

const MAX_DIMENSION = 1 << 24;
const NORMALIZE_NONE = 0;
const NORMALIZE_RANGE = 2;
const HOST_ORDER = 0;
const BIG_ENDIAN = 1;
const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
// Wasm memory each call may use for the pixels it copies in and out: large
// images go through it a band of rows at a time, so memory never grows with
// the image.
const DEFAULT_WINDOW_BYTES = 4 << 20;
const SETTING_KEYS = new Set(["saturation", "value", "normalize", "hue", "path"]);

// The smallest module with a SIMD128 instruction (v128.const, dropped): an
// engine that validates it runs the SIMD build.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, // magic, version
  1, 4, 1, 96, 0, 0, // a type: () -> ()
  3, 2, 1, 0, // a function of it
  10, 23, 1, 21, 0, 253, 12, ...new Array(16).fill(0), 26, 11, // its body: v128.const 0, drop, end
]);

/** True where the engine runs WebAssembly SIMD128. */
export function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

async function readUrl(url) {
  if (url.protocol === "file:" && nodeVersion) {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`hsvscale: cannot fetch ${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof Response !== "undefined" && source instanceof Response) return WebAssembly.compile(await source.arrayBuffer());
  if (source instanceof URL || typeof source === "string") return WebAssembly.compile(await readUrl(new URL(source, import.meta.url)));
  throw new TypeError("hsvscale: options.wasm must be a WebAssembly.Module, bytes, a Response or a URL");
}

/**
 * Loads the library. options.simd: true or false forces a build (true where
 * the engine lacks SIMD128 throws); options.wasm: the module itself, its
 * bytes, a Response or a URL, for bundlers and workers that place it
 * themselves; options.windowBytes: the wasm memory a call may copy pixels
 * through.
 */
export async function load(options = {}) {
  const canSimd = simdSupported();
  let simd = options.simd === undefined ? canSimd : Boolean(options.simd);
  if (simd && !canSimd) throw new RangeError("hsvscale: this engine does not run WebAssembly SIMD128");
  const source = options.wasm !== undefined ? options.wasm
    : new URL(simd ? "../dist/hsvscale-simd.wasm" : "../dist/hsvscale-scalar.wasm", import.meta.url);
  const module = await compile(source);
  const instance = await WebAssembly.instantiate(module, {});
  return new Hsvscale(module, instance, options);
}

function isInteger(x) {
  return typeof x === "number" && Number.isInteger(x);
}

function checkInt32(name, x) {
  if (!isInteger(x)) throw new TypeError(`hsvscale: ${name} must be an integer, not ${String(x)}`);
  if (x < INT32_MIN || x > INT32_MAX) throw new RangeError(`hsvscale: ${name} ${x} is outside the 32-bit range`);
}

class Hsvscale {
  constructor(module, instance, options) {
    const e = instance.exports;
    this.module = module;
    this._e = e;
    this._memory = e.memory;
    if (typeof e._initialize === "function") e._initialize();
    this.windowBytes = options.windowBytes ?? DEFAULT_WINDOW_BYTES;
    if (!isInteger(this.windowBytes) || this.windowBytes < 1) throw new RangeError("hsvscale: windowBytes must be a positive integer");
    this.version = this._string(e.web_version());
    this.hasHue = e.web_has_hue() !== 0;
    this.layouts = [];
    for (let i = 0; ; ++i) {
      const name = e.web_layout_name(i);
      if (name === 0) break;
      this.layouts.push(this._string(name));
    }
    // One block for a call's structs, made once.
    const sizes = [e.web_image_size(), e.web_image_size(), e.web_settings_size(), e.web_report_size(), e.web_range_size(), 4, 256];
    const offsets = [];
    let total = 0;
    for (const size of sizes) {
      offsets.push(total);
      total += (size + 7) & ~7;
    }
    const block = this._alloc(total);
    [this._in, this._out, this._settings, this._report, this._rangeBlock, this._planOut, this._pathText] =
      offsets.map((o) => block + o);
    this._window = 0;
    this._windowSize = 0;
    const room = 16;
    const names = this._alloc(4 * room);
    const count = e.web_path_names(names, room);
    const view = new Uint32Array(this._memory.buffer, names, Math.min(count, room));
    this.paths = Array.from(view, (p) => this._string(p));
    e.web_free(names);
    this.simd = this.paths.some((p) => p.startsWith("wasm"));
    this._pool = null;
    this._plans = new FinalizationRegistry((cell) => {
      e.web_plan_free(cell.ptr);
      cell.ptr = 0;
    });
  }

  /** Bytes of wasm memory now: it never shrinks, and grows only for a larger window, plan or image. */
  get memoryBytes() {
    return this._memory.buffer.byteLength;
  }

  _alloc(bytes) {
    const p = this._e.web_alloc(bytes);
    if (p === 0) throw new RangeError(`hsvscale: ${this._string(this._e.web_strerror(status.ENOMEM))} (${bytes} bytes of wasm memory)`);
    return p;
  }

  _string(p) {
    const bytes = new Uint8Array(this._memory.buffer);
    let end = p;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(p, end));
  }

  _fail(code, where) {
    let message = `hsvscale: ${this._string(this._e.web_strerror(code))}`;
    if (code === status.ESAMPLE && where) {
      const f = (i) => this._e.web_report_field(this._report, i);
      message += ` (row ${f(1) + where.row}, column ${f(2)}, sample ${f(3)} of the pixel: ${f(4)} > maxval ${where.maxval})`;
    }
    const error = typeStatuses.has(code) ? new TypeError(message) : code === status.ENOMEM ? new Error(message) : new RangeError(message);
    error.status = code;
    throw error;
  }

  // The image as the library will see it, every field checked before any
  // pixel is copied.
  _describe(image) {
    if (image === null || typeof image !== "object") throw new TypeError("hsvscale: the image must be an ImageData or {data, width, height, ...}");
    const { data, width, height } = image;
    const typed = data instanceof Uint8Array || data instanceof Uint8ClampedArray || data instanceof Uint16Array;
    if (!typed) throw new TypeError("hsvscale: image.data must be a Uint8Array, Uint8ClampedArray or Uint16Array");
    const layoutName = image.layout ?? "RGBA";
    const layout = this.layouts.indexOf(layoutName);
    if (layout < 0) throw new TypeError(`hsvscale: unknown layout ${String(layoutName)} (one of ${this.layouts.join(", ")})`);
    const bits = image.bits ?? (data instanceof Uint16Array ? 16 : 8);
    if (bits !== 8 && bits !== 16) this._fail(status.ELAYOUT);
    if (data instanceof Uint16Array && bits !== 16) throw new TypeError("hsvscale: a Uint16Array holds 16-bit samples");
    const order = image.byteOrder ?? (data instanceof Uint16Array ? "host" : "big");
    if (order !== "host" && order !== "big") throw new TypeError(`hsvscale: byteOrder must be "host" or "big", not ${String(order)}`);
    if (!isInteger(width) || !isInteger(height)) throw new TypeError("hsvscale: width and height must be integers");
    if (width < 1 || width > MAX_DIMENSION || height < 1 || height > MAX_DIMENSION) this._fail(status.ESIZE);
    const maxval = image.maxval ?? 0;
    if (!isInteger(maxval)) throw new TypeError("hsvscale: maxval must be an integer");
    if (maxval < 0 || maxval > 2 ** bits - 1) this._fail(status.EMAXVAL);
    const channels = this._e.web_layout_channels(layout);
    const rowBytes = width * channels * (bits / 8);
    const stride = image.stride ?? rowBytes;
    if (!isInteger(stride)) throw new TypeError("hsvscale: stride must be an integer");
    if (stride < rowBytes) this._fail(status.ESTRIDE);
    if (stride % data.BYTES_PER_ELEMENT !== 0) throw new RangeError("hsvscale: a Uint16Array's stride must be a whole number of samples");
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    const needed = stride * (height - 1) + rowBytes;
    if (bytes.length < needed) {
      throw new RangeError(`hsvscale: image.data holds ${bytes.length} bytes; a ${width} x ${height} ${layoutName} image of ${bits} bits needs ${needed}`);
    }
    return {
      bytes, width, height, layout, bits, maxval: maxval || 2 ** bits - 1, cMaxval: maxval,
      byteOrder: order === "host" ? HOST_ORDER : BIG_ENDIAN, rowBytes, stride,
      inWasm: data.buffer === this._memory.buffer,
    };
  }

  _settingsOf(settings, allowImageRange) {
    if (settings === null || typeof settings !== "object") throw new TypeError("hsvscale: settings must be an object");
    for (const key of Object.keys(settings)) {
      if (!SETTING_KEYS.has(key)) throw new TypeError(`hsvscale: unknown setting ${key} (${[...SETTING_KEYS].join(", ")})`);
    }
    const { saturation = 0, value = 0, normalize = false, hue = 0, path = "" } = settings;
    checkInt32("saturation", saturation);
    checkInt32("value", value);
    checkInt32("hue", hue);
    if (hue !== 0 && !this.hasHue) throw new RangeError(`hsvscale: hue needs libhsvscale 2.1 or later (this is ${this.version})`);
    if (typeof path !== "string") throw new TypeError("hsvscale: path must be a string");
    let mode = NORMALIZE_NONE, min = 0, max = 0, image = false;
    if (normalize === true) {
      if (!allowImageRange) throw new TypeError("hsvscale: normalize true needs the image");
      image = true;
    } else if (Array.isArray(normalize)) {
      if (normalize.length !== 2 || !isInteger(normalize[0]) || !isInteger(normalize[1])) {
        throw new TypeError("hsvscale: normalize must be false, true or [min, max] of integers");
      }
      [min, max] = normalize;
      // The library takes unsigned ends: a negative one is out of its range, not wrapped.
      if (min < 0 || max < 0 || min > 1000 || max > 1000) this._fail(status.ESETTING);
      mode = NORMALIZE_RANGE;
    } else if (normalize !== false) {
      throw new TypeError("hsvscale: normalize must be false, true or [min, max]");
    }
    return { saturation, value, mode, min, max, hue, path, image };
  }

  // Fills the settings struct; the path's text lives in the call block.
  _writeSettings(s, range) {
    const e = this._e;
    let pathPtr = 0;
    if (s.path !== "") {
      const text = new TextEncoder().encode(s.path);
      if (text.length > 255) this._fail(status.ENOPATH);
      const bytes = new Uint8Array(this._memory.buffer, this._pathText, 256);
      bytes.set(text);
      bytes[text.length] = 0;
      pathPtr = this._pathText;
    }
    const mode = range ? NORMALIZE_RANGE : s.mode;
    const [min, max] = range ? [range.min, range.max] : [s.min, s.max];
    const code = e.web_settings(this._settings, s.saturation, s.value, mode, min, max, s.hue, pathPtr);
    if (code !== status.OK) this._fail(code);
    if (pathPtr !== 0) {
      const checked = e.web_path_check(pathPtr);
      if (checked !== status.OK) this._fail(checked);
    }
  }

  _ensureWindow(bytes) {
    if (this._windowSize >= bytes) return;
    if (this._window) this._e.web_free(this._window);
    this._window = 0;
    this._window = this._alloc(bytes);
    this._windowSize = bytes;
  }

  // Runs call(firstRow, rows) over the image a band at a time, each band's
  // rows packed in the window (or the image's own memory, when it lies in
  // wasm memory). Copies back only when write is true.
  _bands(d, write, call) {
    const e = this._e;
    if (d.inWasm) {
      e.web_image(this._in, d.width, d.height, d.layout, d.bits, d.cMaxval, d.byteOrder, d.bytes.byteOffset, d.stride);
      call(0);
      return;
    }
    const rowsPerBand = Math.max(1, Math.min(d.height, Math.floor(this.windowBytes / d.rowBytes)));
    this._ensureWindow(rowsPerBand * d.rowBytes);
    for (let row = 0; row < d.height; row += rowsPerBand) {
      const rows = Math.min(rowsPerBand, d.height - row);
      // The view is made again each band: a call may have grown memory.
      const window = new Uint8Array(this._memory.buffer, this._window, rows * d.rowBytes);
      if (d.stride === d.rowBytes) {
        window.set(d.bytes.subarray(row * d.rowBytes, (row + rows) * d.rowBytes));
      } else {
        for (let r = 0; r < rows; ++r) window.set(d.bytes.subarray((row + r) * d.stride, (row + r) * d.stride + d.rowBytes), r * d.rowBytes);
      }
      e.web_image(this._in, d.width, rows, d.layout, d.bits, d.cMaxval, d.byteOrder, this._window, d.rowBytes);
      call(row);
      if (write) {
        const out = new Uint8Array(this._memory.buffer, this._window, rows * d.rowBytes);
        if (d.stride === d.rowBytes) {
          d.bytes.set(out, row * d.rowBytes);
        } else {
          for (let r = 0; r < rows; ++r) d.bytes.set(out.subarray(r * d.rowBytes, (r + 1) * d.rowBytes), (row + r) * d.stride);
        }
      }
    }
  }

  _range(d) {
    const e = this._e;
    let min = 1000, max = 0;
    this._bands(d, false, (row) => {
      e.web_report_init(this._report);
      const code = e.web_value_range(this._in, this._rangeBlock, this._report);
      if (code !== status.OK) this._fail(code, { row, maxval: d.maxval });
      min = Math.min(min, e.web_range_field(this._rangeBlock, 0));
      max = Math.max(max, e.web_range_field(this._rangeBlock, 1));
    });
    return { min, max };
  }

  /** The lowest and highest value (thousandths) over the image's pixels. */
  valueRange(image) {
    return this._range(this._describe(image));
  }

  /**
   * Adjusts the image in place. With normalize true, gives the range it
   * stretched over (as the program reports it).
   */
  adjust(image, settings = {}) {
    const d = this._describe(image);
    const s = this._settingsOf(settings, true);
    this._writeSettings(s, null); // every setting checked before a pixel is read
    const range = s.image ? this._range(d) : null;
    if (range) this._writeSettings(s, range);
    const e = this._e;
    this._bands(d, true, (row) => {
      e.web_report_init(this._report);
      const code = e.web_adjust(this._in, this._in, this._settings, this._report);
      if (code !== status.OK) this._fail(code, { row, maxval: d.maxval });
    });
    return range ?? undefined;
  }

  /**
   * A plan for images of `bits` and `maxval` with these settings, reused
   * over frames. Free it with plan.free(); one left unfreed is freed when
   * collected.
   */
  createPlan(settings = {}, kind = {}) {
    return new Plan(this, this._settingsOf(settings, true), kind);
  }

  /**
   * An image whose samples live in wasm memory: adjusted with no copy.
   * image.data is a view that a later allocation may detach (memory grows);
   * image.data is made again on each read, and imageData() gives an ImageData
   * over the memory as it is now.
   */
  allocImage(width, height, options = {}) {
    const layoutName = options.layout ?? "RGBA";
    const bits = options.bits ?? 8;
    const byteOrder = options.byteOrder ?? "host";
    const maxval = options.maxval ?? 0;
    // The same checks as an image in JavaScript memory, on a one-pixel stand-in.
    const channels = this.layouts.includes(layoutName) ? this._e.web_layout_channels(this.layouts.indexOf(layoutName)) : 4;
    const data = bits === 16 && byteOrder === "host" ? new Uint16Array(channels) : new Uint8Array(channels * 2);
    this._describe({ data, width: 1, height: 1, layout: layoutName, bits, maxval, byteOrder });
    if (!isInteger(width) || !isInteger(height)) throw new TypeError("hsvscale: width and height must be integers");
    if (width < 1 || width > MAX_DIMENSION || height < 1 || height > MAX_DIMENSION) this._fail(status.ESIZE);
    return new WasmImage(this, width, height, layoutName, bits, maxval, byteOrder);
  }

  /**
   * Adjusts the image in bands over worker threads (default: one per
   * processor, at most 8), each with its own module instance. Bands travel
   * as transferred buffers; an image already on a SharedArrayBuffer (which a
   * page has only when crossOriginIsolated) is adjusted where it lies.
   */
  async adjustInWorkers(image, settings = {}, options = {}) {
    const d = this._describe(image);
    const s = this._settingsOf(settings, true);
    this._writeSettings(s, null);
    const range = s.image ? this._range(d) : null;
    const count = Math.max(1, Math.min(options.workers ?? defaultWorkers(), d.height));
    const pool = await this._workerPool(count);
    const plain = { saturation: s.saturation, value: s.value, hue: s.hue, path: s.path,
      normalize: range ? [range.min, range.max] : s.mode === NORMALIZE_RANGE ? [s.min, s.max] : false };
    const shared = typeof SharedArrayBuffer !== "undefined" && d.bytes.buffer instanceof SharedArrayBuffer &&
      (!("crossOriginIsolated" in globalThis) || globalThis.crossOriginIsolated === true);
    const kind = { width: d.width, layout: this.layouts[d.layout], bits: d.bits, maxval: d.cMaxval,
      byteOrder: d.byteOrder === HOST_ORDER ? "host" : "big", rowBytes: d.rowBytes };
    const per = Math.ceil(d.height / count);
    const jobs = [];
    for (let i = 0, row = 0; row < d.height; ++i, row += per) {
      const rows = Math.min(per, d.height - row);
      const job = { ...kind, height: rows, row, settings: plain };
      if (shared) {
        Object.assign(job, { buffer: d.bytes.buffer, byteOffset: d.bytes.byteOffset + row * d.stride, stride: d.stride });
        jobs.push(pool.run(i, job, []));
      } else {
        const band = new Uint8Array(rows * d.rowBytes);
        for (let r = 0; r < rows; ++r) band.set(d.bytes.subarray((row + r) * d.stride, (row + r) * d.stride + d.rowBytes), r * d.rowBytes);
        Object.assign(job, { buffer: band.buffer, byteOffset: 0, stride: d.rowBytes });
        jobs.push(pool.run(i, job, [band.buffer]).then((reply) => {
          const back = new Uint8Array(reply.buffer);
          for (let r = 0; r < rows; ++r) d.bytes.set(back.subarray(r * d.rowBytes, (r + 1) * d.rowBytes), (row + r) * d.stride);
        }));
      }
    }
    await Promise.all(jobs);
    return range ?? undefined;
  }

  async _workerPool(count) {
    if (!this._pool) this._pool = new WorkerPool(this.module, this.windowBytes);
    await this._pool.grow(count);
    return this._pool;
  }

  /** Ends the workers of adjustInWorkers (they are made again when needed). */
  async terminateWorkers() {
    if (this._pool) await this._pool.terminate();
    this._pool = null;
  }
}

function defaultWorkers() {
  const n = typeof navigator !== "undefined" && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.min(8, n);
}

class Plan {
  constructor(hsv, s, kind) {
    this._hsv = hsv;
    this._s = s;
    this.bits = kind.bits ?? 8;
    this.maxval = kind.maxval ?? 0;
    if (!isInteger(this.bits) || !isInteger(this.maxval)) throw new TypeError("hsvscale: bits and maxval must be integers");
    // With normalize true the plan follows each image's range, made again
    // only when it differs from the image before (as the C plan does).
    this._range = null;
    this._cell = { ptr: 0 };
    this._make(s.image ? { min: 0, max: 0 } : null);
    hsv._plans.register(this, this._cell, this);
  }

  _make(range) {
    const hsv = this._hsv, e = hsv._e;
    hsv._writeSettings(this._s, range);
    const code = e.web_plan_new(this.bits, this.maxval, hsv._settings, hsv._planOut);
    if (code !== status.OK) hsv._fail(code);
    const ptr = new Uint32Array(hsv._memory.buffer, hsv._planOut, 1)[0];
    if (this._cell.ptr) e.web_plan_free(this._cell.ptr);
    this._cell.ptr = ptr;
    this._range = range;
  }

  /** The vector path the plan adjusts with. */
  get path() {
    this._live();
    return this._hsv._string(this._hsv._e.web_plan_path(this._cell.ptr));
  }

  _live() {
    if (!this._cell.ptr) throw new TypeError("hsvscale: the plan has been freed");
  }

  adjust(image) {
    this._live();
    const hsv = this._hsv, e = hsv._e;
    const d = hsv._describe(image);
    let range;
    if (this._s.image) {
      range = hsv._range(d);
      if (range.min !== this._range.min || range.max !== this._range.max) this._make(range);
    }
    hsv._bands(d, true, (row) => {
      e.web_report_init(hsv._report);
      const code = e.web_plan_adjust(this._cell.ptr, hsv._in, hsv._in, hsv._report);
      if (code !== status.OK) hsv._fail(code, { row, maxval: d.maxval });
    });
    return range;
  }

  free() {
    if (!this._cell.ptr) return;
    this._hsv._e.web_plan_free(this._cell.ptr);
    this._cell.ptr = 0;
    this._hsv._plans.unregister(this);
  }
}

class WasmImage {
  constructor(hsv, width, height, layout, bits, maxval, byteOrder) {
    const channels = hsv._e.web_layout_channels(hsv.layouts.indexOf(layout));
    this._hsv = hsv;
    this.width = width;
    this.height = height;
    this.layout = layout;
    this.bits = bits;
    this.maxval = maxval;
    this.byteOrder = byteOrder;
    this.byteLength = width * height * channels * (bits / 8);
    this._ptr = hsv._alloc(this.byteLength);
  }

  get data() {
    if (!this._ptr) throw new TypeError("hsvscale: the image has been freed");
    const buffer = this._hsv._memory.buffer;
    return this.bits === 16 && this.byteOrder === "host"
      ? new Uint16Array(buffer, this._ptr, this.byteLength / 2)
      : this.layout === "RGBA" ? new Uint8ClampedArray(buffer, this._ptr, this.byteLength) : new Uint8Array(buffer, this._ptr, this.byteLength);
  }

  /** An ImageData over the samples (8-bit RGBA only), valid until wasm memory next grows. */
  imageData() {
    if (this.layout !== "RGBA" || this.bits !== 8) throw new TypeError("hsvscale: an ImageData holds 8-bit RGBA");
    return new ImageData(this.data, this.width, this.height);
  }

  free() {
    if (this._ptr) this._hsv._e.web_free(this._ptr);
    this._ptr = 0;
  }
}

// Workers that each load the module once and adjust the bands they are sent.
class WorkerPool {
  constructor(module, windowBytes) {
    this.module = module;
    this.windowBytes = windowBytes;
    this.workers = [];
    this.next = 1;
  }

  async grow(count) {
    while (this.workers.length < count) this.workers.push(await startWorker(this.module, this.windowBytes));
  }

  run(i, job, transfer) {
    const worker = this.workers[i % this.workers.length];
    const id = this.next++;
    return new Promise((resolve, reject) => {
      worker.pending.set(id, { resolve, reject });
      worker.post({ id, job }, transfer);
    });
  }

  async terminate() {
    await Promise.all(this.workers.map((w) => w.terminate()));
    this.workers = [];
  }
}

async function startWorker(module, windowBytes) {
  const url = new URL("./worker.js", import.meta.url);
  let worker;
  const pending = new Map();
  const onMessage = (message) => {
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (pending.size === 0) idle();
    if (message.error) {
      const Kind = message.error.kind === "TypeError" ? TypeError : message.error.kind === "RangeError" ? RangeError : Error;
      waiting.reject(new Kind(message.error.message));
    } else {
      waiting.resolve(message);
    }
  };
  const onError = (error) => {
    for (const waiting of pending.values()) waiting.reject(error);
    pending.clear();
    idle();
  };
  let post, terminate, idle = () => {};
  if (nodeVersion) {
    const { Worker } = await import("node:worker_threads");
    worker = new Worker(url, { workerData: { module, windowBytes } });
    worker.on("message", onMessage);
    worker.on("error", onError);
    // An idle pool keeps no process alive; a busy one does.
    worker.unref();
    post = (m, t) => {
      worker.ref();
      worker.postMessage(m, t);
    };
    idle = () => worker.unref();
    // A worker being terminated no longer keeps the process alive, which
    // could then end before terminate()'s promise settles: a timer holds it
    // until the worker's exit.
    terminate = () => new Promise((resolve) => {
      const hold = setInterval(() => {}, 1000);
      worker.once("exit", () => {
        clearInterval(hold);
        resolve();
      });
      worker.terminate();
    });
  } else {
    worker = new Worker(url, { type: "module" });
    worker.onmessage = (event) => onMessage(event.data);
    worker.onerror = (event) => onError(new Error(event.message));
    worker.postMessage({ init: { module, windowBytes } });
    post = (m, t) => worker.postMessage(m, t);
    terminate = async () => worker.terminate();
  }
  return { pending, post, terminate };
}

export default { load, simdSupported };
