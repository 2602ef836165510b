// A page that imports the package's own files, with no bundler, under a
// strict Content-Security-Policy and cross-origin isolated: workers on a
// SharedArrayBuffer.
import { load } from "/hsvscale/src/index.js";
import { run, report } from "./common.js";

report(load().then((hsv) => run(hsv, globalThis.crossOriginIsolated === true)));
