// A page's entry as esbuild builds it. esbuild does not follow
// new URL(..., import.meta.url): the build copies the modules and builds the
// worker (hsvscale/worker) beside this bundle, and the page names them.
import { load, simdSupported } from "hsvscale";
import { run, report } from "./common.js";

const wasm = new URL(simdSupported() ? "./hsvscale-simd.wasm" : "./hsvscale-scalar.wasm", import.meta.url);
report(load({ wasm, worker: new URL("./worker.js", import.meta.url) }).then((hsv) => run(hsv)));
