// What every entry of the package shares: checking images, settings and
// options, the calls into the module, plans, images in wasm memory and the
// worker pool. Nothing here touches a platform: the entries (index.js for
// browsers and bundlers, node.js for Node) hand it how to fetch bytes and
// start a worker, so that a browser bundle holds no Node-only code.

// The library's statuses (hsvscale.h), and two of the package's own, below
// zero so that they never meet one of the library's.
export const status = Object.freeze({
  OK: 0, ENULL: 1, ESTRUCT: 2, ESIZE: 3, ESTRIDE: 4, EMAXVAL: 5, ELAYOUT: 6, EMISMATCH: 7, EOVERLAP: 8,
  ESETTING: 9, ESAMPLE: 10, ENOMEM: 11, ENOPATH: 12, EUNAVAILABLE: 13,
  ELOAD: -1, // the module could not be fetched, compiled or is not this package's
  EWORKER: -2, // a worker ended (terminated or failed) before its band was done
});
const typeStatuses = new Set([status.ENULL, status.ESTRUCT, status.ELAYOUT]);

const MAX_DIMENSION = 1 << 24;
// The most a wasm32 allocation can be, its header and alignment left room.
const MAX_ALLOCATION = 2 ** 32 - 64;
const MAX_WORKERS = 64;
const DEFAULT_MAX_WORKERS = 8;
const NORMALIZE_NONE = 0;
const NORMALIZE_RANGE = 2;
const HOST_ORDER = 0;
const BIG_ENDIAN = 1;
const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
const UINT32_MAX = 2 ** 32 - 1;
// Plans the module keeps for adjust(): the library's default, a few kinds of image.
const KEPT_PLANS = 0;
// Wasm memory each call may use for the pixels it copies in and out: large
// images go through it a band of rows at a time, so memory never grows with
// the image.
const DEFAULT_WINDOW_BYTES = 4 << 20;
const IMAGE_KEYS = ["data", "width", "height", "layout", "bits", "maxval", "byteOrder", "stride"];
const ALLOC_KEYS = ["layout", "bits", "maxval", "byteOrder"];
const PLAN_KEYS = ["bits", "maxval"];
const WORKER_KEYS = ["workers"];
export const LOAD_KEYS = ["simd", "wasm", "windowBytes", "worker"];
// What a module must export to be this package's.
const EXPORTS = ["memory", "web_alloc", "web_free", "web_version", "web_strerror", "web_layout_name",
  "web_layout_channels", "web_image_size", "web_settings_size", "web_report_size", "web_range_size", "web_image",
  "web_settings_init", "web_setting_count", "web_setting_name", "web_setting_kind", "web_setting_offset",
  "web_setting_low", "web_setting_high", "web_report_init", "web_report_field", "web_range_field", "web_path_names",
  "web_path_check", "web_value_range", "web_plan_new", "web_plan_adjust", "web_plan_path", "web_plan_free",
  "web_plan_set_range", "web_plans_new", "web_plans_get"];

/** An error of the package: a TypeError, RangeError or Error with the status it stands for. */
export function failure(Kind, code, text) {
  const error = new Kind(`hsvscale: ${text}`);
  error.status = code;
  return error;
}

// A value as a message shows it, with its type where the type is the fault.
export function shown(x) {
  if (typeof x === "string") return `the string ${JSON.stringify(x.length > 40 ? `${x.slice(0, 40)}...` : x)}`;
  if (typeof x === "bigint") return `the bigint ${x}n`;
  if (typeof x === "boolean") return `the boolean ${x}`;
  if (typeof x === "number" || x === undefined || x === null) return String(x);
  if (typeof x === "function") return "a function";
  if (Array.isArray(x)) return "an array";
  return `an object (${Object.prototype.toString.call(x).slice(8, -1)})`;
}

/** Refuses any key of an options object but those named, as settings are refused. */
export function onlyKeys(what, object, keys, code = status.ESTRUCT) {
  if (object === null || typeof object !== "object") throw failure(TypeError, code, `${what}s must be an object, not ${shown(object)}`);
  for (const key of Object.keys(object)) {
    if (!keys.includes(key)) throw failure(TypeError, code, `unknown ${what} ${key} (${keys.join(", ")})`);
  }
}

function isInteger(x) {
  return typeof x === "number" && Number.isInteger(x);
}

// An integer setting within its row's bounds.
function integerSetting(name, x, row) {
  if (!isInteger(x)) throw failure(TypeError, status.ESETTING, `${name} must be an integer, not ${shown(x)}`);
  if (x < row.low || x > row.high) {
    const bounds = row.low === INT32_MIN && row.high === INT32_MAX ? "the 32-bit range" : `${row.low} to ${row.high}`;
    throw failure(RangeError, status.ESETTING, `${name} ${x} is outside ${bounds}`);
  }
  return x;
}

// How the script takes each kind of setting of the library's table
// (lib/settings.h): a value of a settings object checked (take), and put
// in its field (put). A kind without take is reached through another key
// (COMPOSED). A module with a kind missing here is refused at load.
const SETTING_KINDS = {
  change: { take: integerSetting, put: (view, at, x) => view.setInt32(at, x, true) },
  degrees: { take: integerSetting, put: (view, at, x) => view.setInt32(at, x, true) },
  choice: { take: integerSetting, put: (view, at, x) => view.setUint32(at, x, true) },
  flag: {
    take: (name, x) => {
      if (typeof x !== "boolean") throw failure(TypeError, status.ESETTING, `${name} must be true or false, not ${shown(x)}`);
      return x ? 1 : 0;
    },
    put: (view, at, x) => view.setUint32(at, x, true),
  },
  // A count of threads (a size_t, 32 bits in wasm32). The module has none of
  // its own, so every count runs on the caller: adjustInWorkers shares work out.
  thread_count: { take: integerSetting, put: (view, at, x) => view.setUint32(at, x, true) },
  path_name: {
    take: (name, x) => {
      if (typeof x !== "string") throw failure(TypeError, status.ENOPATH, `${name} must be a string, not ${shown(x)}`);
      return x;
    },
    put: (view, at, pointer) => view.setUint32(at, pointer, true),
  },
  // hsvscale_range: min, then max.
  stretch_range: { put: (view, at, range) => { view.setUint32(at, range.min, true); view.setUint32(at + 4, range.max, true); } },
};
// The settings a key of another name fills: normalize, false, true or
// [min, max], is both the library's normalize and its range.
const COMPOSED = new Map([["range", "normalize"]]);

function integerOf(name, x, code) {
  if (!isInteger(x)) throw failure(TypeError, code, `${name} must be an integer, not ${shown(x)}`);
  return x;
}

/** True where the bytes start as a WebAssembly module does. */
export function looksLikeWasm(bytes) {
  const b = bytes instanceof ArrayBuffer ? new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength))
    : new Uint8Array(bytes.buffer, bytes.byteOffset, Math.min(4, bytes.byteLength));
  return b.length === 4 && b[0] === 0 && b[1] === 0x61 && b[2] === 0x73 && b[3] === 0x6d;
}

/** Compiles bytes, refusing what is not a module with a message that says what came instead. */
export async function compileBytes(bytes, where) {
  if (!looksLikeWasm(bytes)) {
    const head = new TextDecoder().decode(bytes instanceof ArrayBuffer ? bytes.slice(0, 40) : bytes.slice(0, 40));
    throw failure(TypeError, status.ELOAD, `${where} is not a WebAssembly module (it begins ${JSON.stringify(head)}): ` +
      "a server answered a missing file with a page (with Vite's dev server, list hsvscale in optimizeDeps.exclude)");
  }
  try {
    return await WebAssembly.compile(bytes);
  } catch (error) {
    throw failure(TypeError, status.ELOAD, `${where} does not compile: ${error.message}`);
  }
}

/** Instantiates a compiled module as this package's, refusing one that is not. */
export async function instantiate(module, options, platform) {
  let instance;
  try {
    instance = await WebAssembly.instantiate(module, {});
  } catch (error) {
    throw failure(TypeError, status.ELOAD, `the module is not hsvscale's: it cannot be instantiated without imports (${error.message})`);
  }
  const missing = EXPORTS.filter((name) => !(name in instance.exports));
  if (missing.length) throw failure(TypeError, status.ELOAD, `the module is not hsvscale's: it lacks ${missing.slice(0, 3).join(", ")}${missing.length > 3 ? ", ..." : ""}`);
  return new Hsvscale(module, instance, options, platform);
}

/** Checks load's options (the entries do the loading itself). */
export function checkLoadOptions(options) {
  onlyKeys("load option", options, LOAD_KEYS);
  if (options.simd !== undefined && typeof options.simd !== "boolean") {
    throw failure(TypeError, status.ESTRUCT, `simd must be true or false, not ${shown(options.simd)}`);
  }
  if (options.windowBytes !== undefined) {
    integerOf("windowBytes", options.windowBytes, status.ESTRUCT);
    if (options.windowBytes < 1 || options.windowBytes > MAX_ALLOCATION) throw failure(RangeError, status.ESTRUCT, "windowBytes must be from 1 to 2^32 - 64");
  }
}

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

/** Whether to load the SIMD build, as options.simd asks and the engine allows. */
export function wantSimd(options) {
  const can = simdSupported();
  const simd = options.simd ?? can;
  if (simd && !can) throw failure(RangeError, status.EUNAVAILABLE, "this engine does not run WebAssembly SIMD128");
  return simd;
}

// What a plan or image holds is freed by free(), or when it is collected:
// a cell holds the pointer for both.
function release(e, cell) {
  if (cell.ptr) (cell.plan ? e.web_plan_free : e.web_free)(cell.ptr);
  cell.ptr = 0;
}

function freeing(e) {
  return new FinalizationRegistry((cell) => release(e, cell));
}

class Hsvscale {
  constructor(module, instance, options, platform) {
    const e = instance.exports;
    this.module = module;
    this._e = e;
    this._memory = e.memory;
    this._platform = platform;
    this._workerSource = options.worker;
    if (typeof e._initialize === "function") e._initialize();
    this.windowBytes = options.windowBytes ?? DEFAULT_WINDOW_BYTES;
    this.version = this._string(e.web_version());
    this._rows = this._settingRows();
    // The keys of a settings object: a row's name each, but those another key fills.
    this._settingKeys = [...this._rows.keys()].filter((name) => !COMPOSED.has(name));
    this.hasHue = this._rows.has("hue");
    this.layouts = [];
    for (let i = 0; ; ++i) {
      const name = e.web_layout_name(i) >>> 0;
      if (name === 0) break;
      this.layouts.push(this._string(name));
    }
    // One block for a call's structs, made once.
    const sizes = [e.web_image_size(), e.web_image_size(), e.web_settings_size(), e.web_report_size(), e.web_range_size(), 4, 256];
    const offsets = [];
    let total = 0;
    for (const size of sizes) {
      offsets.push(total);
      total += ((size >>> 0) + 7) & ~7;
    }
    const block = this._alloc(total);
    [this._in, this._out, this._settings, this._report, this._rangeBlock, this._planOut, this._pathText] =
      offsets.map((o) => block + o);
    this._window = 0;
    this._windowSize = 0;
    const room = 16;
    const names = this._alloc(4 * room);
    const count = e.web_path_names(names, room) >>> 0;
    const view = new Uint32Array(this._memory.buffer, names, Math.min(count, room));
    this.paths = Array.from(view, (p) => this._string(p));
    e.web_free(names);
    this.simd = this.paths.some((p) => p.startsWith("wasm"));
    this._pool = null;
    this._spareBands = [];
    this._freeing = freeing(e);
    this._plans = 0; // the set of plans adjust() takes its plans from, made on its first call
  }

  // The library's settings, by name: where each field lies and how it is taken.
  _settingRows() {
    const e = this._e, rows = new Map();
    for (let i = 0, count = e.web_setting_count() >>> 0; i < count; ++i) {
      const row = { name: this._string(e.web_setting_name(i)), kind: this._string(e.web_setting_kind(i)),
        offset: e.web_setting_offset(i) >>> 0, low: e.web_setting_low(i), high: e.web_setting_high(i) };
      if (!(row.kind in SETTING_KINDS) || (!SETTING_KINDS[row.kind].take && !COMPOSED.has(row.name))) {
        throw failure(TypeError, status.ELOAD, `the module's setting ${row.name} is of a kind this script does not take (${row.kind}): the module is of another build`);
      }
      rows.set(row.name, row);
    }
    return rows;
  }

  /** Bytes of wasm memory now: it never shrinks, and grows only for a larger window, plan or image. */
  get memoryBytes() {
    return this._memory.buffer.byteLength;
  }

  // A block of wasm memory; its pointer read unsigned (memory may pass 2 GiB),
  // its size checked before it could wrap at 32 bits.
  _alloc(bytes) {
    const p = bytes <= MAX_ALLOCATION ? this._e.web_alloc(bytes) >>> 0 : 0;
    if (p === 0) throw failure(RangeError, status.ENOMEM, `${this._string(this._e.web_strerror(status.ENOMEM))} (${bytes} bytes of wasm memory)`);
    return p;
  }

  _string(p) {
    const bytes = new Uint8Array(this._memory.buffer);
    const start = p >>> 0;
    let end = start;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(start, end));
  }

  // Throws the library's status as an error; `where` places a refused sample
  // in the whole image (the band's first row, its maxval).
  _fail(code, where) {
    let message = this._string(this._e.web_strerror(code));
    const Kind = typeStatuses.has(code) ? TypeError : RangeError;
    if (code === status.ESAMPLE && where) {
      const f = (i) => this._e.web_report_field(this._report, i) >>> 0;
      const at = { row: f(1) + where.row, column: f(2), channel: f(3), sample: f(4) };
      message += ` (row ${at.row}, column ${at.column}, sample ${at.channel} of the pixel: ${at.sample} > maxval ${where.maxval})`;
      throw Object.assign(failure(Kind, code, message), at);
    }
    throw failure(Kind, code, message);
  }

  // The image as the library will see it, every field checked before any
  // pixel is copied. The pixels are kept as a buffer and offset, not a view:
  // a view into wasm memory dies when anything grows it.
  _describe(image) {
    if (image === null || typeof image !== "object") throw failure(TypeError, status.ENULL, `the image must be an ImageData or {data, width, height, ...}, not ${shown(image)}`);
    if (!(image instanceof WasmImage)) onlyKeys("image field", image, IMAGE_KEYS);
    const { data, width, height } = image;
    const typed = data instanceof Uint8Array || data instanceof Uint8ClampedArray || data instanceof Uint16Array;
    if (!typed) throw failure(TypeError, status.ENULL, `image.data must be a Uint8Array, Uint8ClampedArray or Uint16Array, not ${shown(data)}`);
    const layoutName = image.layout ?? "RGBA";
    const layout = this.layouts.indexOf(layoutName);
    if (layout < 0) throw failure(TypeError, status.ELAYOUT, `unknown layout ${typeof layoutName === "string" ? layoutName : shown(layoutName)} (one of ${this.layouts.join(", ")})`);
    const bits = image.bits ?? (data instanceof Uint16Array ? 16 : 8);
    if (bits !== 8 && bits !== 16) this._fail(status.ELAYOUT);
    if (data instanceof Uint16Array && bits !== 16) throw failure(TypeError, status.ELAYOUT, "a Uint16Array holds 16-bit samples");
    const order = image.byteOrder ?? (data instanceof Uint16Array ? "host" : "big");
    if (order !== "host" && order !== "big") throw failure(TypeError, status.ELAYOUT, `byteOrder must be "host" or "big", not ${shown(order)}`);
    if (!isInteger(width) || !isInteger(height)) throw failure(TypeError, status.ESIZE, `width and height must be integers, not ${shown(isInteger(width) ? height : width)}`);
    if (width < 1 || width > MAX_DIMENSION || height < 1 || height > MAX_DIMENSION) this._fail(status.ESIZE);
    const maxval = integerOf("maxval", image.maxval ?? 0, status.EMAXVAL);
    if (maxval < 0 || maxval > 2 ** bits - 1) this._fail(status.EMAXVAL);
    const channels = this._e.web_layout_channels(layout);
    const rowBytes = width * channels * (bits / 8);
    const stride = integerOf("stride", image.stride ?? rowBytes, status.ESTRIDE);
    if (stride < rowBytes) this._fail(status.ESTRIDE);
    if (stride % data.BYTES_PER_ELEMENT !== 0) throw failure(RangeError, status.ESTRIDE, "a Uint16Array's stride must be a whole number of samples");
    // A detached buffer (transferred, or wasm memory grown under an old
    // view) shows as an empty one.
    if (data.byteLength === 0) throw failure(TypeError, status.ENULL, "image.data is empty: its buffer was transferred, or it is an old view of wasm memory that has grown since");
    const needed = stride * (height - 1) + rowBytes;
    if (data.byteLength < needed) {
      throw failure(RangeError, status.ESIZE, `image.data holds ${data.byteLength} bytes; a ${width} x ${height} ${layoutName} image of ${bits} bits needs ${needed}`);
    }
    const inWasm = data.buffer === this._memory.buffer;
    const buffer = data.buffer, offset = data.byteOffset, length = data.byteLength;
    return {
      width, height, layout, bits, maxval: maxval || 2 ** bits - 1, cMaxval: maxval,
      byteOrder: order === "host" ? HOST_ORDER : BIG_ENDIAN, rowBytes, stride, inWasm, offset, length, buffer,
      bytes: inWasm ? () => new Uint8Array(this._memory.buffer, offset, length) : () => new Uint8Array(buffer, offset, length),
    };
  }

  // A settings object checked: the fields to write by name, whether to
  // stretch over the image's own range, and the object as workers take it.
  _settingsOf(settings, allowImageRange) {
    onlyKeys("setting", settings, this._settingKeys, status.ESETTING);
    const fields = {};
    for (const name of this._settingKeys) {
      const x = settings[name];
      if (x !== undefined && name !== "normalize") fields[name] = SETTING_KINDS[this._rows.get(name).kind].take(name, x, this._rows.get(name));
    }
    const { normalize = false } = settings;
    let image = false;
    fields.normalize = NORMALIZE_NONE;
    if (normalize === true) {
      if (!allowImageRange) throw failure(TypeError, status.ESETTING, "normalize true needs the image");
      image = true;
    } else if (Array.isArray(normalize)) {
      if (normalize.length !== 2 || !isInteger(normalize[0]) || !isInteger(normalize[1])) {
        throw failure(TypeError, status.ESETTING, "normalize must be false, true or [min, max] of integers");
      }
      const [min, max] = normalize;
      // The library takes unsigned ends and judges the rest (its full scale
      // is the unit's): a negative one is out of its range, not wrapped.
      if (min < 0 || max < 0 || min > UINT32_MAX || max > UINT32_MAX) this._fail(status.ESETTING);
      fields.normalize = NORMALIZE_RANGE;
      fields.range = { min, max };
    } else if (normalize !== false) {
      throw failure(TypeError, status.ESETTING, `normalize must be false, true or [min, max], not ${shown(normalize)}`);
    }
    // Workers are sent the image's range in place of true.
    return { fields, image, plain: { ...settings, normalize: image ? false : normalize } };
  }

  // Fills the settings struct by the table's rows, over the defaults; a
  // range given stretches over it.
  _writeSettings(s, range) {
    const e = this._e;
    const fields = range ? { ...s.fields, normalize: NORMALIZE_RANGE, range } : s.fields;
    e.web_settings_init(this._settings);
    const view = new DataView(this._memory.buffer);
    for (const [name, x] of Object.entries(fields)) {
      const row = this._rows.get(name);
      SETTING_KINDS[row.kind].put(view, this._settings + row.offset, row.kind === "path_name" ? this._pathPointer(x) : x);
    }
  }

  // A path's name as the library takes it, checked: its text in the call block, or null for "".
  _pathPointer(name) {
    if (name === "") return 0;
    const text = new TextEncoder().encode(name);
    if (text.length > 255) this._fail(status.ENOPATH);
    const bytes = new Uint8Array(this._memory.buffer, this._pathText, 256);
    bytes.set(text);
    bytes[text.length] = 0;
    const checked = this._e.web_path_check(this._pathText);
    if (checked !== status.OK) this._fail(checked);
    return this._pathText;
  }

  _ensureWindow(bytes) {
    if (this._windowSize >= bytes) return;
    if (this._window) this._e.web_free(this._window);
    this._window = 0;
    this._windowSize = 0;
    this._window = this._alloc(bytes);
    this._windowSize = bytes;
  }

  // Runs call(firstRow) over the image a band at a time, each band's rows
  // packed in the window (or the image's own memory, when it lies in wasm
  // memory). Copies back only when write is true. Views are taken afresh
  // after every call that may have grown memory.
  _bands(d, write, call, rowBase = 0) {
    const e = this._e;
    if (d.inWasm) {
      e.web_image(this._in, d.width, d.height, d.layout, d.bits, d.cMaxval, d.byteOrder, d.offset, d.stride);
      call(rowBase);
      return;
    }
    const rowsPerBand = Math.max(1, Math.min(d.height, Math.floor(this.windowBytes / d.rowBytes)));
    this._ensureWindow(rowsPerBand * d.rowBytes);
    const bytes = d.bytes();
    for (let row = 0; row < d.height; row += rowsPerBand) {
      const rows = Math.min(rowsPerBand, d.height - row);
      const window = new Uint8Array(this._memory.buffer, this._window, rows * d.rowBytes);
      if (d.stride === d.rowBytes) {
        window.set(bytes.subarray(row * d.rowBytes, (row + rows) * d.rowBytes));
      } else {
        for (let r = 0; r < rows; ++r) window.set(bytes.subarray((row + r) * d.stride, (row + r) * d.stride + d.rowBytes), r * d.rowBytes);
      }
      e.web_image(this._in, d.width, rows, d.layout, d.bits, d.cMaxval, d.byteOrder, this._window, d.rowBytes);
      call(rowBase + row);
      if (write) {
        const out = new Uint8Array(this._memory.buffer, this._window, rows * d.rowBytes);
        if (d.stride === d.rowBytes) {
          bytes.set(out, row * d.rowBytes);
        } else {
          for (let r = 0; r < rows; ++r) bytes.set(out.subarray(r * d.rowBytes, (r + 1) * d.rowBytes), (row + r) * d.stride);
        }
      }
    }
  }

  // The image's range in the unit of the settings' arithmetic (millionths with fine).
  _range(d, s, rowBase = 0) {
    const e = this._e;
    this._writeSettings(s, null);
    let min = Infinity, max = 0;
    this._bands(d, false, (row) => {
      e.web_report_init(this._report);
      const code = e.web_value_range(this._in, this._settings, this._rangeBlock, this._report);
      if (code !== status.OK) this._fail(code, { row, maxval: d.maxval });
      min = Math.min(min, e.web_range_field(this._rangeBlock, 0));
      max = Math.max(max, e.web_range_field(this._rangeBlock, 1));
    }, rowBase);
    return { min, max };
  }

  /**
   * The lowest and highest value over the image's pixels, in thousandths
   * (millionths with settings.fine), as adjust's normalize finds them.
   */
  valueRange(image, settings = {}) {
    const d = this._describe(image);
    return this._range(d, this._settingsOf(settings, true));
  }

  _adjust(d, s, rowBase) {
    this._writeSettings(s, null); // every setting checked before a pixel is read
    const range = s.image ? this._range(d, s, rowBase) : null;
    if (range) this._writeSettings(s, range);
    // New tables may grow memory: _bands takes its views after this.
    const plan = this._keptPlan(d);
    const e = this._e;
    this._bands(d, true, (row) => {
      e.web_report_init(this._report);
      const code = e.web_plan_adjust(plan, this._in, this._in, this._report);
      if (code !== status.OK) this._fail(code, { row, maxval: d.maxval });
    }, rowBase);
    return range ?? undefined;
  }

  // The library's plan for the image's bits and maxval and the settings
  // written, from the module's set: calls repeating a kind and settings
  // (frames, tiles) make the tables once, a new range gives a kept plan
  // that range. Valid until the next call on the set.
  _keptPlan(d) {
    const e = this._e;
    if (!this._plans) {
      const code = e.web_plans_new(KEPT_PLANS, this._planOut);
      if (code !== status.OK) this._fail(code);
      this._plans = new Uint32Array(this._memory.buffer, this._planOut, 1)[0];
    }
    const code = e.web_plans_get(this._plans, d.bits, d.cMaxval, this._settings, this._planOut);
    if (code !== status.OK) this._fail(code);
    return new Uint32Array(this._memory.buffer, this._planOut, 1)[0];
  }

  /**
   * Adjusts the image in place. With normalize true, gives the range it
   * stretched over (as the program reports it).
   */
  adjust(image, settings = {}) {
    const d = this._describe(image);
    return this._adjust(d, this._settingsOf(settings, true), 0);
  }

  /**
   * A plan for images of `bits` and `maxval` with these settings, reused
   * over frames. Free it with plan.free(); one left unfreed is freed when
   * collected.
   */
  createPlan(settings = {}, kind = {}) {
    const s = this._settingsOf(settings, true);
    onlyKeys("plan field", kind, PLAN_KEYS);
    return new Plan(this, s, kind);
  }

  /**
   * An image whose samples live in wasm memory: adjusted with no copy.
   * image.data is made again on each read (a later allocation may grow
   * memory and detach older views). Freed by image.free(), or when collected.
   */
  allocImage(width, height, options = {}) {
    onlyKeys("allocImage option", options, ALLOC_KEYS);
    const layoutName = options.layout ?? "RGBA";
    const bits = options.bits ?? 8;
    const byteOrder = options.byteOrder ?? "host";
    const maxval = options.maxval ?? 0;
    // The same checks as an image in JavaScript memory, on a one-pixel stand-in.
    const channels = this.layouts.includes(layoutName) ? this._e.web_layout_channels(this.layouts.indexOf(layoutName)) : 4;
    const data = bits === 16 && byteOrder === "host" ? new Uint16Array(channels) : new Uint8Array(channels * 2);
    this._describe({ data, width: 1, height: 1, layout: layoutName, bits, maxval, byteOrder });
    if (!isInteger(width) || !isInteger(height)) throw failure(TypeError, status.ESIZE, `width and height must be integers, not ${shown(isInteger(width) ? height : width)}`);
    if (width < 1 || width > MAX_DIMENSION || height < 1 || height > MAX_DIMENSION) this._fail(status.ESIZE);
    return new WasmImage(this, width, height, layoutName, bits, maxval, byteOrder, channels);
  }

  /**
   * Adjusts the image in bands over worker threads (default: one a
   * processor, at most 8), each with its own module instance. An image on a
   * SharedArrayBuffer is adjusted where it lies, with no copy on this thread;
   * any other goes out in copied bands that travel transferred. Rows after a
   * refused sample are never written.
   */
  async adjustInWorkers(image, settings = {}, options = {}) {
    const d = this._describe(image);
    const s = this._settingsOf(settings, true);
    this._writeSettings(s, null);
    const count = Math.min(this._workerCount(options), d.height);
    const pool = this._workerPool(count);
    const shared = typeof SharedArrayBuffer !== "undefined" && d.buffer instanceof SharedArrayBuffer;
    const kind = { width: d.width, layout: this.layouts[d.layout], bits: d.bits, maxval: d.cMaxval,
      byteOrder: d.byteOrder === HOST_ORDER ? "host" : "big", rowBytes: d.rowBytes };
    const { plain } = s;
    const per = Math.ceil(d.height / count);
    const bands = [];
    for (let row = 0; row < d.height; row += per) bands.push({ row, rows: Math.min(per, d.height - row) });
    let bytes = d.bytes();
    if (shared) {
      for (const b of bands) Object.assign(b, { buffer: d.buffer, byteOffset: d.offset + b.row * d.stride, stride: d.stride });
    } else {
      // A buffer that is not shared cannot be read by another thread: each
      // band is copied out once (one memcpy when rows are packed), into the
      // buffers the last call's bands came back in where they fit: memory
      // already touched copies several times faster than new memory.
      const spare = this._spareBands;
      this._spareBands = [];
      for (const b of bands) {
        const size = b.rows * d.rowBytes, start = b.row * d.stride;
        const fit = spare.findIndex((buffer) => buffer.byteLength >= size && buffer.byteLength <= 2 * size);
        const band = new Uint8Array(fit >= 0 ? spare.splice(fit, 1)[0] : new ArrayBuffer(size), 0, size);
        if (d.stride === d.rowBytes) band.set(bytes.subarray(start, start + size));
        else for (let r = 0; r < b.rows; ++r) band.set(bytes.subarray(start + r * d.stride, start + r * d.stride + d.rowBytes), r * d.rowBytes);
        Object.assign(b, { buffer: band.buffer, byteOffset: 0, stride: d.rowBytes });
      }
    }
    // Each phase over every band; the first refusal by row wins, as one call's would.
    const phase = async (what, extra) => {
      const results = await Promise.allSettled(bands.map((b, i) => pool.run(i, {
        ...kind, what, height: b.rows, row: b.row, settings: { ...plain, ...extra },
        buffer: b.buffer, byteOffset: b.byteOffset, stride: b.stride,
      }, shared ? [] : [b.buffer]).then((reply) => {
        if (!shared) b.buffer = reply.buffer;
        return reply;
      })));
      const failed = results.map((r, i) => [r, i]).filter(([r]) => r.status === "rejected");
      if (failed.length) {
        const first = failed.reduce((a, b) => ((a[0].reason.row ?? Infinity) <= (b[0].reason.row ?? Infinity) ? a : b));
        return { error: first[0].reason, band: first[1] };
      }
      return { replies: results.map((r) => r.value) };
    };
    // Before anything is written in place: the range to stretch over, and
    // (when maxval leaves room above it) that every sample is within it, so
    // that a refusal in one band leaves the others untouched.
    let range = null;
    if (s.image || (shared && d.cMaxval !== 0 && d.cMaxval !== 2 ** d.bits - 1)) {
      const checked = await phase("range", {});
      if (checked.error) throw checked.error;
      if (s.image) {
        range = { min: Math.min(...checked.replies.map((r) => r.range.min)), max: Math.max(...checked.replies.map((r) => r.range.max)) };
      }
    }
    const done = await phase("adjust", range ? { normalize: [range.min, range.max] } : {});
    if (!shared) {
      // Bands back in place, up to the first refused one.
      bytes = d.bytes();
      const upTo = done.error ? done.band : bands.length;
      for (let i = 0; i < upTo; ++i) {
        const b = bands[i], back = new Uint8Array(b.buffer, 0, b.rows * d.rowBytes);
        if (d.stride === d.rowBytes) bytes.set(back, b.row * d.rowBytes);
        else for (let r = 0; r < b.rows; ++r) bytes.set(back.subarray(r * d.rowBytes, (r + 1) * d.rowBytes), (b.row + r) * d.stride);
      }
    }
    // Those back from the workers serve the next call (a failed band's stayed there).
    if (!shared) this._spareBands = bands.map((b) => b.buffer).filter((buffer) => buffer.byteLength > 0);
    if (done.error) throw done.error;
    return range ?? undefined;
  }

  _workerCount(options) {
    onlyKeys("worker option", options, WORKER_KEYS);
    if (options.workers === undefined) return Math.max(1, Math.min(DEFAULT_MAX_WORKERS, this._platform.processors()));
    const n = integerOf("workers", options.workers, status.ESETTING);
    if (n < 1 || n > MAX_WORKERS) throw failure(RangeError, status.ESETTING, `workers ${n} is outside 1 to ${MAX_WORKERS}`);
    return n;
  }

  _workerPool(count) {
    if (!this._pool) this._pool = new WorkerPool(this);
    this._pool.grow(count);
    return this._pool;
  }

  /** Starts the workers of adjustInWorkers now, so that the first call does not wait for them. */
  async startWorkers(options = {}) {
    const pool = this._workerPool(this._workerCount(options));
    await Promise.all(pool.workers.map((w) => w.ready));
  }

  /** Ends the workers of adjustInWorkers (they are made again when needed); jobs in flight reject. */
  async terminateWorkers() {
    const pool = this._pool;
    this._pool = null;
    this._spareBands = [];
    if (pool) await pool.terminate();
  }
}

class Plan {
  constructor(hsv, s, kind) {
    this._hsv = hsv;
    this._s = s;
    this.bits = integerOf("bits", kind.bits ?? 8, status.ELAYOUT);
    this.maxval = integerOf("maxval", kind.maxval ?? 0, status.EMAXVAL);
    this._cell = { ptr: 0, plan: true };
    // With normalize true the plan stretches over a range each image gives
    // it (hsvscale_plan_set_range), making its tables again only when the
    // range differs from the image before.
    hsv._writeSettings(s, s.image ? { min: 0, max: 0 } : null);
    const code = hsv._e.web_plan_new(this.bits, this.maxval, hsv._settings, hsv._planOut);
    if (code !== status.OK) hsv._fail(code);
    this._cell.ptr = new Uint32Array(hsv._memory.buffer, hsv._planOut, 1)[0];
    hsv._freeing.register(this, this._cell, this);
  }

  /** The vector path the plan adjusts with. */
  get path() {
    this._live();
    return this._hsv._string(this._hsv._e.web_plan_path(this._cell.ptr));
  }

  _live() {
    if (!this._cell.ptr) throw failure(TypeError, status.ENULL, "the plan has been freed");
  }

  adjust(image) {
    this._live();
    const hsv = this._hsv, e = hsv._e;
    const d = hsv._describe(image);
    let range;
    if (this._s.image) {
      range = hsv._range(d, this._s);
      // New tables may grow memory: _bands takes its views after this.
      const code = e.web_plan_set_range(this._cell.ptr, range.min, range.max);
      if (code !== status.OK) hsv._fail(code);
    }
    hsv._bands(d, true, (row) => {
      e.web_report_init(hsv._report);
      const code = e.web_plan_adjust(this._cell.ptr, hsv._in, hsv._in, hsv._report);
      if (code !== status.OK) hsv._fail(code, { row, maxval: d.maxval });
    });
    return range;
  }

  free() {
    release(this._hsv._e, this._cell);
    this._hsv._freeing.unregister(this);
  }
}

class WasmImage {
  constructor(hsv, width, height, layout, bits, maxval, byteOrder, channels) {
    this._hsv = hsv;
    this.width = width;
    this.height = height;
    this.layout = layout;
    this.bits = bits;
    this.maxval = maxval;
    this.byteOrder = byteOrder;
    this.byteLength = width * height * channels * (bits / 8);
    this._cell = { ptr: hsv._alloc(this.byteLength), plan: false };
    hsv._freeing.register(this, this._cell, this);
  }

  get data() {
    const ptr = this._cell.ptr;
    if (!ptr) throw failure(TypeError, status.ENULL, "the image has been freed");
    const buffer = this._hsv._memory.buffer;
    return this.bits === 16 && this.byteOrder === "host"
      ? new Uint16Array(buffer, ptr, this.byteLength / 2)
      : this.layout === "RGBA" ? new Uint8ClampedArray(buffer, ptr, this.byteLength) : new Uint8Array(buffer, ptr, this.byteLength);
  }

  /** An ImageData over the samples (8-bit RGBA only), valid until wasm memory next grows. */
  imageData() {
    if (this.layout !== "RGBA" || this.bits !== 8) throw failure(TypeError, status.ELAYOUT, "an ImageData holds 8-bit RGBA");
    return new ImageData(this.data, this.width, this.height);
  }

  free() {
    release(this._hsv._e, this._cell);
    this._hsv._freeing.unregister(this);
  }
}

// Workers that each load the module once and run the jobs they are sent. A
// worker that ends, by terminate() or by failing, rejects its jobs in flight
// and leaves the pool, and the next call starts another in its place.
class WorkerPool {
  constructor(hsv) {
    this.hsv = hsv;
    this.workers = [];
    this.next = 1;
    this.closed = false;
  }

  grow(count) {
    this.workers = this.workers.filter((w) => !w.ended);
    while (this.workers.length < count) this.workers.push(this.start());
  }

  start() {
    const { hsv } = this;
    const pending = new Map();
    let started;
    const w = { pending, ended: false, handle: null, ready: new Promise((resolve) => { started = resolve; }) };
    const end = (error) => {
      w.ended = true;
      for (const waiting of pending.values()) waiting.reject(error);
      pending.clear();
      started();
    };
    const events = {
      message: (message) => {
        if (message.ready) {
          started();
          if (pending.size === 0) w.handle.idle();
          return;
        }
        const waiting = pending.get(message.id);
        if (!waiting) return;
        pending.delete(message.id);
        if (pending.size === 0) w.handle.idle();
        if (message.error) waiting.reject(fromWorker(message.error));
        else waiting.resolve(message);
      },
      failed: (why) => end(failure(Error, status.EWORKER, `a worker failed: ${why}`)),
      exited: (why) => end(failure(Error, status.EWORKER, `a worker ended before its band was done (${why})`)),
    };
    w.handle = hsv._platform.startWorker(hsv._workerSource, { module: hsv.module, windowBytes: hsv.windowBytes }, events);
    w.handle.busy(); // until it has loaded: a process waiting for startWorkers stays alive
    w.post = (message, transfer) => {
      w.handle.busy();
      w.handle.post(message, transfer);
    };
    w.end = end;
    return w;
  }

  run(i, job, transfer) {
    const w = this.workers[i % this.workers.length];
    const id = this.next++;
    return new Promise((resolve, reject) => {
      if (this.closed || !w || w.ended) {
        reject(failure(Error, status.EWORKER, "a worker ended before its band was done"));
        return;
      }
      w.pending.set(id, { resolve, reject });
      w.post({ id, job }, transfer);
    });
  }

  async terminate() {
    const workers = this.workers;
    this.workers = [];
    this.closed = true;
    for (const w of workers) w.end(failure(Error, status.EWORKER, "the workers were terminated before the band was done"));
    await Promise.all(workers.map((w) => w.handle.terminate()));
  }
}

function fromWorker(e) {
  const Kind = e.name === "TypeError" ? TypeError : e.name === "RangeError" ? RangeError : Error;
  const error = new Kind(e.message);
  for (const key of ["status", "row", "column", "channel", "sample"]) if (e[key] !== undefined) error[key] = e[key];
  return error;
}

// A job of the pool's: the band it names, adjusted where it lies or its
// range found (given back).
function runJob(hsv, job) {
  const length = job.stride * (job.height - 1) + job.rowBytes;
  const data = job.bits === 16 && job.byteOrder === "host" ? new Uint16Array(job.buffer, job.byteOffset, length / 2)
    : new Uint8Array(job.buffer, job.byteOffset, length);
  const d = hsv._describe({ data, width: job.width, height: job.height, layout: job.layout, bits: job.bits,
    maxval: job.maxval, byteOrder: job.byteOrder, stride: job.stride });
  const s = hsv._settingsOf(job.settings, false);
  if (job.what === "range") return hsv._range(d, s, job.row);
  hsv._adjust(d, s, job.row);
  return undefined;
}

// A worker's first jobs take tens of milliseconds longer than the next: the
// engine compiles this thread's code and tiers up the module's as it runs,
// and the window and tables grow wasm memory into pages never touched. Paid
// here, before the worker says it is ready, on jobs of its own as the pool
// sends them and with the window at its usual size (a large one is left to
// grow when used), so that a call after startWorkers is timed alone.
const WARM_WINDOW_BYTES = 16 << 20;
function warmUp(hsv) {
  const windowBytes = Math.min(hsv.windowBytes, WARM_WINDOW_BYTES);
  hsv._ensureWindow(windowBytes);
  new Uint8Array(hsv._memory.buffer, hsv._window, windowBytes).fill(0);
  const width = 512, height = 512, rowBytes = width * 4;
  const buffer = typeof SharedArrayBuffer !== "undefined" ? new SharedArrayBuffer(height * rowBytes) : new ArrayBuffer(height * rowBytes);
  const data = new Uint8Array(buffer);
  for (let round = 0; round < 3; ++round) {
    for (let i = 0; i < data.length; ++i) data[i] = Math.imul(i, 2654435761) >>> 24;
    runJob(hsv, { what: "adjust", buffer, byteOffset: 0, stride: rowBytes, rowBytes, width, height, row: 0, layout: "RGBA",
      bits: 8, maxval: 255, byteOrder: "host", settings: { saturation: round, value: -1 } });
  }
}

/**
 * A worker's side: `reply(message, transfer)` answers the pool; returns the
 * handler of its messages. The first message may be {init} (a page's worker),
 * else init is given.
 */
export function serveJobs(reply, init) {
  let loaded;
  const start = (given) => {
    loaded = instantiate(given.module, { windowBytes: given.windowBytes }, null).then((hsv) => {
      try {
        warmUp(hsv);
      } catch {
        // Only a matter of time: a job that fails the same way says why.
      }
      return hsv;
    });
    // Ready either way: a module that failed to load answers each job with its error.
    loaded.then(() => reply({ ready: true }, []), () => reply({ ready: true }, []));
  };
  if (init) start(init);
  return async (message) => {
    if (message.init) {
      start(message.init);
      return;
    }
    const { id, job } = message;
    const shared = typeof SharedArrayBuffer !== "undefined" && job.buffer instanceof SharedArrayBuffer;
    try {
      const range = runJob(await loaded, job);
      reply(shared ? { id, range } : { id, range, buffer: job.buffer }, shared ? [] : [job.buffer]);
    } catch (error) {
      const { name, message: text, status: code, row, column, channel, sample } = error;
      reply({ id, error: { name, message: text, status: code ?? status.EWORKER, row, column, channel, sample } }, []);
    }
  };
}
