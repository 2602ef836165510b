// hsvscale for the web: the C library's exact integer HSV adjustment, built
// for WebAssembly, over images in JavaScript memory. This entry is for
// browsers and bundlers; Node takes node.js (the package's "node" export
// condition). The module's and the worker's URLs are written out literally
// so that bundlers find them and emit the files.
import { status, failure, shown, compileBytes, instantiate, checkLoadOptions, wantSimd, simdSupported } from "./core.js";

export { status, simdSupported };

// A string is a URL as fetch would take it: against the page's address.
function urlOf(source) {
  if (source instanceof URL) return source;
  return new URL(source, typeof document !== "undefined" ? document.baseURI : globalThis.location?.href);
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return compileBytes(source, "options.wasm");
  let response = source;
  if (source instanceof URL || typeof source === "string") {
    const url = urlOf(source);
    try {
      response = await fetch(url);
    } catch (error) {
      throw failure(Error, status.ELOAD, `cannot fetch ${url}: ${error.message}`);
    }
  }
  if (typeof Response === "undefined" || !(response instanceof Response)) {
    throw failure(TypeError, status.ELOAD, `options.wasm must be a WebAssembly.Module, bytes, a Response or a URL, not ${shown(source)}`);
  }
  if (!response.ok) throw failure(Error, status.ELOAD, `cannot fetch ${response.url}: ${response.status} ${response.statusText}`);
  return compileBytes(await response.arrayBuffer(), response.url || "the response");
}

const platform = {
  processors: () => (typeof navigator !== "undefined" && navigator.hardwareConcurrency) || 2,
  startWorker(source, init, events) {
    let worker;
    if (typeof source === "function") worker = source();
    else if (source !== undefined) worker = new Worker(urlOf(source), { type: "module" });
    else worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
    worker.onmessage = (event) => events.message(event.data);
    // A script that cannot be fetched or fails ends the worker; its jobs reject.
    worker.onerror = (event) => {
      event.preventDefault?.();
      events.failed(event.message || `its script (${source ?? "worker.js"}) could not be loaded`);
      worker.terminate();
    };
    worker.onmessageerror = () => events.failed("a message could not be read");
    worker.postMessage({ init });
    return {
      post: (message, transfer) => worker.postMessage(message, transfer),
      busy() {},
      idle() {},
      terminate: async () => worker.terminate(),
    };
  },
};

/**
 * Loads the library. options.simd: true or false forces a build (true where
 * the engine lacks SIMD128 throws); options.wasm: the module, its bytes, a
 * Response or a URL (a string is taken against the page's address);
 * options.windowBytes: the wasm memory a call may copy pixels through;
 * options.worker: the worker script's URL, or a function making the Worker.
 */
export async function load(options = {}) {
  checkLoadOptions(options);
  const simd = wantSimd(options);
  let source = options.wasm;
  if (source === undefined) {
    source = simd ? new URL("../dist/hsvscale-simd.wasm", import.meta.url) : new URL("../dist/hsvscale-scalar.wasm", import.meta.url);
  }
  return instantiate(await compile(source), options, platform);
}

export default { load, simdSupported, status };
