// hsvscale in Node: the same library as index.js, with the module read from
// disk and workers as worker threads. Chosen by the package's "node" export
// condition, so that no browser bundle holds this file.
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { availableParallelism } from "node:os";
import { Worker } from "node:worker_threads";
import { pathToFileURL } from "node:url";
import { status, failure, shown, compileBytes, instantiate, checkLoadOptions, wantSimd, simdSupported } from "./core.js";

export { status, simdSupported };

// A string is a path or URL as Node's own functions take it: a relative one
// against the working directory.
function urlOf(source) {
  if (source instanceof URL) return source;
  return /^[a-z][a-z0-9+.-]+:/i.test(source) && !/^[a-z]:[\\/]/i.test(source) ? new URL(source) : pathToFileURL(source);
}

async function readUrl(url) {
  if (url.protocol !== "file:") {
    const response = await fetch(url).catch((error) => {
      throw failure(Error, status.ELOAD, `cannot fetch ${url}: ${error.message}`);
    });
    if (!response.ok) throw failure(Error, status.ELOAD, `cannot fetch ${url}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
  }
  try {
    return await readFile(url);
  } catch (error) {
    throw failure(Error, status.ELOAD, `cannot read ${url}: ${error.message}`);
  }
}

// A file of the package: beside this one, or (in a bundle, where this file
// is not) in the installed package that Node resolves from the bundle.
async function packageFile(beside, specifier) {
  try {
    return await readFile(beside);
  } catch (error) {
    if (error.code !== "ENOENT") throw failure(Error, status.ELOAD, `cannot read ${beside}: ${error.message}`);
    let found;
    try {
      found = new URL(import.meta.resolve(specifier));
    } catch {
      throw failure(Error, status.ELOAD, `${beside} is missing and ${specifier} is not installed: pass load({wasm})`);
    }
    return readUrl(found);
  }
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return compileBytes(source, "options.wasm");
  if (typeof Response !== "undefined" && source instanceof Response) {
    if (!source.ok) throw failure(Error, status.ELOAD, `the response for ${source.url} is ${source.status} ${source.statusText}`);
    return compileBytes(await source.arrayBuffer(), source.url || "the response");
  }
  if (source instanceof URL || typeof source === "string") {
    const url = urlOf(source);
    return compileBytes(await readUrl(url), String(url));
  }
  throw failure(TypeError, status.ELOAD, `options.wasm must be a WebAssembly.Module, bytes, a Response, a URL or a path, not ${shown(source)}`);
}

function workerUrl(source) {
  if (source !== undefined) return urlOf(source);
  const beside = new URL("./node-worker.js", import.meta.url);
  if (beside.protocol !== "file:" || existsSync(beside)) return beside;
  try {
    // Bundled, this file is elsewhere: the installed package's worker.
    return new URL(import.meta.resolve("hsvscale/worker"));
  } catch {
    throw failure(Error, status.ELOAD, `${beside} is missing and hsvscale is not installed: pass load({worker})`);
  }
}

const platform = {
  processors: () => availableParallelism(),
  startWorker(source, init, events) {
    if (typeof source === "function") throw failure(TypeError, status.ESTRUCT, "in Node, options.worker is a path or URL of the worker script");
    const worker = new Worker(workerUrl(source), { workerData: init });
    worker.on("message", events.message);
    worker.on("error", (error) => events.failed(error.message));
    worker.on("exit", (code) => events.exited(`exit code ${code}`));
    // An idle pool keeps no process alive; a busy one does.
    worker.unref();
    return {
      post: (message, transfer) => worker.postMessage(message, transfer),
      busy: () => worker.ref(),
      idle: () => worker.unref(),
      // A worker being terminated no longer keeps the process alive, which
      // could then end before terminate()'s promise settles: a timer holds
      // it until then.
      async terminate() {
        const hold = setInterval(() => {}, 1000);
        try {
          await worker.terminate();
        } finally {
          clearInterval(hold);
        }
      },
    };
  },
};

/**
 * Loads the library. options.simd: true or false forces a build (true where
 * the engine lacks SIMD128 throws); options.wasm: the module, its bytes, a
 * Response, a URL or a path (relative to the working directory);
 * options.windowBytes: the wasm memory a call may copy pixels through;
 * options.worker: the worker script's path or URL.
 */
export async function load(options = {}) {
  checkLoadOptions(options);
  const simd = wantSimd(options);
  let module;
  if (options.wasm !== undefined) {
    module = await compile(options.wasm);
  } else {
    const name = simd ? "hsvscale-simd.wasm" : "hsvscale-scalar.wasm";
    const beside = simd ? new URL("../dist/hsvscale-simd.wasm", import.meta.url) : new URL("../dist/hsvscale-scalar.wasm", import.meta.url);
    module = await compileBytes(await packageFile(beside, `hsvscale/dist/${name}`), name);
  }
  return instantiate(module, options, platform);
}

export default { load, simdSupported, status };
