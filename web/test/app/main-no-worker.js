// A page that names the module by a path relative to itself (as fetch takes
// it), and a worker script that is missing: adjustInWorkers must reject, not hang.
import { load } from "/hsvscale/src/index.js";
import { run, report } from "./common.js";

report(load({ wasm: "hsvscale/dist/hsvscale-simd.wasm", worker: "/no-such-worker.js" }).then((hsv) => run(hsv)));
